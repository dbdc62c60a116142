// The video of qzdump --remux: TOLV and New payloads are the frames; Sh
// chunks are joined into the one video stream they carry and cut back into
// frames by the access-unit splitter (media/access_unit.h), into whose
// buffer each byte is copied once: a frame goes out in the buffer it was
// gathered in (its start codes overwritten with the sizes where it goes out
// length-prefixed), and is copied into its packet only where that buffer
// holds more than it or its NAL units would move. libavcodec's parser reads
// the start of each frame, to its first slice's header: it gives the
// picture order count, from which the reorder window (dump/reorder_window.h)
// works out the presentation order of B-frames, and for Sh the key frame
// flag and the picture size. Frames before the first key frame are left
// out; the first key frame whose parameter sets parse gives the codec
// configuration (a key frame whose sets do not is skipped). libavcodec reads
// up to 64 bytes past what it is given: what it parses is copied into a
// padded buffer of the track's own first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "dump/container_writer.h"
#include "dump/reorder_window.h"
#include "dump/video_clock.h"
#include "media/access_unit.h"
#include "media/codecs.h"
#include "qzread.h"

struct AVCodecContext;
struct AVCodecParserContext;

namespace qztools {

class VideoTrack {
  public:
    VideoTrack(VideoParams& params, ContainerWriter& writer, RemuxFailure& failure)
        : m_params(params), m_writer(writer), m_failure(failure) {}
    ~VideoTrack();
    VideoTrack(const VideoTrack&) = delete;
    VideoTrack& operator=(const VideoTrack&) = delete;

    // Takes one video packet of a stream in the format (QZR_FORMAT_*).
    bool Add(const QZR_Packet& packet, int streamFormat);
    // Writes the frames still waiting. A Sh stream's last frame is left out
    // with a message, as the format's whole chunks have almost always cut it,
    // unless the stream ends in end of stream (common/sh_stream_end.h).
    void Finish();

  private:
    // The codec as the stream knowledge names it.
    qzmedia::VideoCodec MediaCodec() const {
        return m_params.codec == AV_CODEC_ID_HEVC ? qzmedia::VideoCodec::H265
                                                  : qzmedia::VideoCodec::H264;
    }
    bool Start(const uint8_t* data, size_t size, uint32_t encoding, bool haveEncoding,
               int streamFormat);
    // A frame; buffer, where not null, holds it (data is buffer->data()) and
    // may be taken for its packet.
    bool Frame(const uint8_t* data, size_t size, bool key, const VideoClock::Bounds& bounds,
               std::vector<uint8_t>* buffer);
    // A frame cut out of Sh chunks, at its stream position; buffer as for Frame.
    bool Cut(const uint8_t* data, size_t size, uint64_t at, std::vector<uint8_t>* buffer);
    // The frame's packet over the buffer it is in (converted in place where it
    // goes out length-prefixed), or null where that cannot be (then bytes is
    // as it was, unless the failure is set).
    AVPacket* PacketInBuffer(std::vector<uint8_t>& bytes);
    // The frame's packet, its bytes copied (and converted) into it; null on failure.
    AVPacket* CopiedPacket(const uint8_t* data, size_t size);
    // Runs the parser over a frame's start; parsedSize is 0 for an empty frame.
    bool ParseHead(const uint8_t* data, size_t size, int& parsedSize);
    void NoteLeadingDropped();
    // The packed time of a packet in seconds from the first video packet's.
    int64_t Seconds(const QZR_Packet& packet);
    // The bounds of a frame cut out of Sh chunks, from its first byte and the
    // one after its last.
    VideoClock::Bounds ChunkBounds(uint64_t begin, uint64_t end) const;
    // The seconds of a recent chunk, or -1 (none, or no longer kept).
    int64_t ChunkSeconds(uint64_t chunk) const;
    // Hands the oldest frame of the window, timed, to the writer.
    void WriteOldest();

    VideoParams& m_params;
    ContainerWriter& m_writer;
    RemuxFailure& m_failure;
    bool m_refused = false, m_chunked = false;
    bool m_lengthPrefixed = false;  // frames go out length-prefixed (config_record.h)
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_parserContext = nullptr;
    int64_t m_leadingDropped = 0;
    uint64_t m_badParameterSets = 0;
    std::vector<uint8_t> m_padded;             // the frame start being parsed, then zero padding
    qzmedia::AccessUnitSplitter m_splitter;    // Sh: the frames being cut out of the chunks
    qzmedia::AccessUnitSplitter::Unit m_unit;  // Sh: a frame taken in the buffer it was cut in

    // Timing (video_clock.h): what the packed times and frame numbers say of
    // each frame in the window, in the window's order.
    struct Timing {
        VideoClock::Bounds bounds;
        int64_t gap;  // frames missing before it, by the TOLV frame numbers
    };
    VideoClock m_clock;
    std::deque<Timing> m_timing;
    bool m_haveFirstSeconds = false;
    int64_t m_firstSeconds = 0;
    bool m_haveLastPacked = false;  // the last packed time and its seconds
    uint32_t m_lastPacked = 0;
    int64_t m_lastPackedSeconds = 0;
    bool m_haveNumber = false;
    uint32_t m_lastNumber = 0;
    int64_t m_gap = 0;
    int64_t m_popped = 0;  // frames out of the window: the next one's decode index
    // Sh: the bytes of chunks cut so far, and the recent chunks' times
    // (index, seconds; -1 without a time), for the frames cut out of them.
    uint64_t m_fed = 0;
    std::deque<std::pair<uint64_t, int64_t>> m_chunkSeconds;
    ReorderWindow m_window;
};

}  // namespace qztools
