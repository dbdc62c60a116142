// What the packets carry of size and rates, and the notes about it
// (carried_fields.h).
#include "pack/carried_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wire_codes.h"

namespace qztools {
namespace {

// Gives the whole frame rate to carry, from 1 to 65535: the option's if set, else the stream's,
// else 25. The narrower limits of a format are checked by the caller.
uint32_t StreamRate(const PackOptions& opt, const VideoInfo& given, const std::string& videoName,
                    const std::function<void(const std::string&)>& note) {
    VideoInfo vinfo = given;
    if (opt.fps) {
        vinfo.rateNum = static_cast<int>(opt.fps->num);
        vinfo.rateDen = static_cast<int>(opt.fps->den);
    }
    if (vinfo.rateNum <= 0) {
        note(videoName + ": the stream gives no frame rate; 25 is carried (--fps sets it)");
        return 25;
    }
    // Rounds to the nearest whole rate, halves upward: 30000/1001 gives 30500/1001 = 30, and 25/2
    // gives 26/2 = 13. The sum is made in 64 bits because rateNum plus half of rateDen could
    // overflow an int.
    const int64_t rounded = (int64_t{vinfo.rateNum} + vinfo.rateDen / 2) / int64_t{vinfo.rateDen};
    // A rate below one half rounds to 0 and is raised to 1: 1/5 gives 3/5 = 0, then 1.
    const uint32_t fps = static_cast<uint32_t>(rounded < 1        ? 1
                                               : rounded > 0xFFFF ? 0xFFFF
                                                                  : rounded);
    // Tested on the fraction itself, so 50/2 passes without a note while 30000/1001 is reported as
    // 29.970.
    if (vinfo.rateNum % vinfo.rateDen != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f",
                      static_cast<double>(vinfo.rateNum) / static_cast<double>(vinfo.rateDen));
        note(videoName + ": the frame rate " + text + " fps is not whole; " + std::to_string(fps) +
             " is carried" + (opt.fps ? "" : " (--fps sets it)"));
    }
    return fps;
}

}  // namespace

bool NoteUnfit(const qzmedia::FieldFit& fit, const std::string& where,
               const std::function<void(const std::string&)>& note) {
    if (!fit.note.empty()) {
        note(where + ": " + fit.note);
    }
    return !fit.fits;
}

std::string RefusalMessage(const std::string& where) {
    return where + ": " + qzmedia::kFieldRefusal +
           ": give --size/--fps/--sample-rate values that fit, or --allow-truncated-fields to "
           "pack them anyway";
}

std::string CheckCodes(qzmedia::Format format, uint32_t videoCode,
                       std::optional<uint32_t> audioCode, bool& truncated,
                       const std::function<void(const std::string&)>& note) {
    const std::string title = qzmedia::FormatTitle(format);
    // (A New video code without a packet type is refused with the options.)
    if (format == qzmedia::Format::Tolv && videoCode > 0xFF) {
        return "--video-code " + std::to_string(videoCode) +
               ": TOLV packets hold the code in a byte (0 to 255)";
    }
    if (audioCode && *audioCode > 0xFF) {
        return "--audio-code " + std::to_string(*audioCode) + ": " + title +
               " packets hold the code in a byte (0 to 255)";
    }
    if (audioCode && format == qzmedia::Format::New &&
        qzwire::NewAudioCode(*audioCode) == qzwire::kNewAudioCodeOther) {
        note("audio code " + std::to_string(*audioCode) +
             " is carried as 0 in New packets (they keep 7, 8, 9, 11, 13, 14 and 26)");
        truncated = true;
    }
    return "";
}

CarriedFields ChooseCarriedFields(const PackOptions& opt, qzmedia::Format format,
                                  const VideoInfo& vinfo, const std::optional<AudioInfo>& audio,
                                  const std::string& videoName, const std::string& audioName,
                                  const std::function<void(const std::string&)>& note) {
    CarriedFields c;
    c.width = opt.width.value_or(vinfo.width);
    c.height = opt.height.value_or(vinfo.height);
    if (!opt.width && (c.width == 0 || c.height == 0)) {
        c.width = 352;
        c.height = 288;
        note(videoName + ": the stream gives no picture size; 352x288 is carried (--size sets it)");
    }
    c.fps = StreamRate(opt, vinfo, videoName, note);

    if (NoteUnfit(qzmedia::FitPictureSize(format, c.width, c.height), videoName, note)) {
        c.truncated = c.truncatedVideo = true;
    }
    if (NoteUnfit(qzmedia::FitFrameRate(format, c.fps), videoName, note)) {
        c.truncated = c.truncatedVideo = true;
    }
    if (audio) {
        c.sampleRate = opt.sampleRate.value_or(audio->sampleRate != 0 ? audio->sampleRate : 8000);
        if (NoteUnfit(qzmedia::FitSampleRate(format, c.sampleRate), audioName, note)) {
            c.truncated = c.truncatedAudio = true;
        }
        if (audio->channels != 1 && audio->codec != qzmedia::AudioCodec::Aac) {
            // No packet says how many channels G.711 has: a reader takes
            // interleaved stereo for mono at twice the length.
            note(audioName + ": the G.711 audio has " + std::to_string(audio->channels) +
                 " channels, which no packet can say; the packets would carry their bytes "
                 "interleaved, read back as mono");
            c.truncated = c.truncatedAudio = true;
        }
    }
    if (c.fps > 255) {
        c.fps = 255;  // the frame record holds a byte
    }
    return c;
}

// Widens the span to take in one more frame time, in microseconds. Times may come in any order: 0,
// 120000, 40000 leaves firstUs at 0 and lastUs at 120000. The first frame sets both ends, so their
// earlier values do not matter.
void RateStretch::Add(int64_t us) {
    firstUs = frames == 0 ? us : std::min(firstUs, us);
    lastUs = frames == 0 ? us : std::max(lastUs, us);
    ++frames;
}

namespace {

// What the rate makes of the frames, and their own span plus one frame.
double SaidSeconds(const RateStretch& s) {
    // The cast comes first, so the whole expression is worked out in floating point: 10 frames at
    // 30000/1001 make about 0.334 s, where integers would give 0.
    return static_cast<double>(s.frames) * s.rateDen / s.rateNum;
}
// The last time is when the last frame starts, so its own duration is added: 250 frames at 25 fps
// span 9.96 s from first to last, plus 0.04 s makes the 10 s that SaidSeconds gives.
double SeenSeconds(const RateStretch& s) {
    return static_cast<double>(s.lastUs - s.firstUs) / 1e6 +
           static_cast<double>(s.rateDen) / s.rateNum;
}

}  // namespace

bool RateStretch::Fits() const {
    // A single frame has no interval to measure, and a zero rate would be divided by; both count
    // as fitting.
    if (frames < 2 || rateNum <= 0 || rateDen <= 0) {
        return true;
    }
    // More than a tenth and half a second apart is no rounding.
    const double said = SaidSeconds(*this);
    // The half second governs up to 5 s and the tenth beyond: 2 s may be off by 0.5 s, 100 s by 10
    // s.
    return std::fabs(SeenSeconds(*this) - said) <= std::max(0.5, said / 10);
}

// Says nothing when the stretch fits, which also keeps the divisions below from a rate of 0, as
// Fits accepts such a rate.
void NoteVariableRate(const RateStretch& stretch, const std::string& videoName,
                      const std::function<void(const std::string&)>& note) {
    if (stretch.Fits()) {
        return;
    }
    // Holds only the numbers and their fixed text; the name is joined on afterwards, so a long
    // path is not cut off by the buffer.
    char text[160];
    std::snprintf(text, sizeof text,
                  ": the frame rate varies: %llu frames over %.2f s, not the %.2f s that %.3f fps "
                  "makes",
                  static_cast<unsigned long long>(stretch.frames), SeenSeconds(stretch),
                  SaidSeconds(stretch), static_cast<double>(stretch.rateNum) / stretch.rateDen);
    note(videoName + text +
         "; the packets carry one rate, so a reader that counts frames gets the length wrong "
         "(qzdump's remux times them by the packed times)");
}

}  // namespace qztools
