// What the packets will carry of the picture size, the frame rate and the
// sample rate, and whether the format's fields hold it (the rule is
// common/field_fit.h's, shared with qzmux).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media/field_fit.h"
#include "media/stream_format.h"
#include "pack/media_input.h"
#include "pack/options.h"

namespace qztools {

struct CarriedFields {
    uint32_t width = 0, height = 0;  // given to the coder
    uint32_t fps = 25;               // given to the coder (at most 255, the record's byte)
    uint32_t sampleRate = 0;         // 0 without audio
    bool truncated = false;          // a value the format cannot hold as it is
    bool truncatedVideo = false;     // ... of the video: its size or rate
    bool truncatedAudio = false;     // ... of the audio: its sample rate
};

// The fields from the options, or else from the streams (352x288 and 25 fps
// when the video says none, 8000 Hz when the audio says none). Each value
// chosen for a stream that says none, rounded, or carried cut short is
// described in words to note().
CarriedFields ChooseCarriedFields(const PackOptions& options, qzmedia::Format format,
                                  const VideoInfo& video, const std::optional<AudioInfo>& audio,
                                  const std::string& videoName, const std::string& audioName,
                                  const std::function<void(const std::string&)>& note);

// Notes what a fit says of a value (field_fit.h), after where; true when
// the format cannot hold the value.
bool NoteUnfit(const qzmedia::FieldFit& fit, const std::string& where,
               const std::function<void(const std::string&)>& note);

// The refusal of fields that do not fit, naming where they are.
std::string RefusalMessage(const std::string& where);

// The encoding codes against what the format's packets hold: a code no
// packet can carry (above a byte; a New video code other than 1, 2 or 4,
// which its coder refuses) is a usage error, returned as its message; a New
// audio code the format writes as 0 is noted and sets truncated.
std::string CheckCodes(qzmedia::Format format, uint32_t videoCode,
                       std::optional<uint32_t> audioCode, bool& truncated,
                       const std::function<void(const std::string&)>& note);

// Video frames carried at one rate: how many and the span of their times.
struct RateStretch {
    int rateNum = 0, rateDen = 1;  // the rate carried
    uint64_t frames = 0;
    int64_t firstUs = 0, lastUs = 0;

    void Add(int64_t us);
    // Whether the frames' times fit the rate (a variable frame rate does not).
    bool Fits() const;
};

// Notes a stretch of video whose frames' times do not fit its rate.
void NoteVariableRate(const RateStretch& stretch, const std::string& videoName,
                      const std::function<void(const std::string&)>& note);

}  // namespace qztools
