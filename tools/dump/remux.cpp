// The remuxer: hands each packet to the video or the audio part, keeps what
// the container needs to know of the stream (its first time, the frame rate
// and size the packets carry), and finishes the container. The parts:
// dump/video_track.h, dump/audio_track.h, dump/container_writer.h.
#include "dump/remux.h"

#include <cstdio>

#include "dump/audio_track.h"
#include "dump/container_writer.h"
#include "dump/video_track.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qztools {
namespace {

class AvRemuxer : public Remuxer {
  public:
    explicit AvRemuxer(const RemuxOptions& o)
        : m_opt(o),
          m_writer(m_opt, m_params, m_failure),
          m_video(m_params.video, m_writer, m_failure),
          m_audio(m_params.audio, m_writer, m_failure) {
        SetRate();
    }

    bool Open(std::string& error) { return m_writer.Open(error); }

    void SetStreamFormat(int format) override { m_streamFormat = format; }

    bool Add(const QZR_Packet& p) override {
        if (m_failure.failed) {
            return false;
        }
        if (!m_params.haveTime && (p.fields & QZR_HAS_TIME) != 0) {
            m_params.haveTime = true;
            m_params.firstTime = p.packedTime;
        }
        if (p.kind == QZR_KIND_AUDIO) {
            return m_audio.Add(p);
        }
        if ((p.fields & QZR_HAS_FRAME_RATE) != 0 && p.frameRate != 0 && m_rate == 0) {
            m_rate = p.frameRate;
            SetRate();
        }
        if ((p.fields & QZR_HAS_SIZE) != 0 && m_params.video.width == 0) {
            m_params.video.width = p.width;
            m_params.video.height = p.height;
        }
        if (!m_videoTime && (p.fields & QZR_HAS_TIME) != 0) {
            m_videoTime = true;
            m_params.firstTime = p.packedTime;  // the first video frame's time wins
        }
        return m_video.Add(p, m_streamFormat);
    }

    void Skipped(const QZR_Problem& problem) override {
        if (++m_skipped <= 5 && !m_opt.quiet) {
            std::fprintf(stderr, "qzdump: remux: skipping the damaged bytes at offset %llu\n",
                         static_cast<unsigned long long>(problem.offset));
        }
    }

    bool Finish() override {
        if (m_failure.failed) {
            return false;
        }
        m_video.Finish();
        m_audio.Finish();
        if (!m_writer.Finish()) {
            return false;
        }
        if (m_skipped > 5 && !m_opt.quiet) {
            std::fprintf(stderr, "qzdump: remux: %llu damaged stretches skipped in all\n",
                         static_cast<unsigned long long>(m_skipped));
        }
        return m_writer.Commit();
    }

    const std::string& Error() const override { return m_failure.error; }

    bool Complete() const override { return !m_audio.Cut(); }

    std::string Progress() const override {
        return std::to_string(m_writer.VideoWritten()) + " video frames, " +
               std::to_string(m_writer.AudioWritten()) + " audio frames";
    }

  private:
    // The video's frame rate: --fps, else the first the packets carry, else 25.
    void SetRate() {
        m_params.video.rate = m_opt.fps.value_or(FrameRate{m_rate != 0 ? m_rate : 25, 1});
    }

    RemuxOptions m_opt;
    StreamParams m_params;
    RemuxFailure m_failure;
    int m_streamFormat = QZR_FORMAT_AUTO;
    uint32_t m_rate = 0;
    bool m_videoTime = false;
    uint64_t m_skipped = 0;
    // The parts, the writer first: the others write into it.
    ContainerWriter m_writer;
    VideoTrack m_video;
    AudioTrack m_audio;
};

}  // namespace

std::unique_ptr<Remuxer> OpenRemuxer(const RemuxOptions& options, std::string& error) {
    auto remuxer = std::make_unique<AvRemuxer>(options);
    if (!remuxer->Open(error)) {
        return nullptr;
    }
    return remuxer;
}

}  // namespace qztools
