// The three formats as the tools name them, and the small encodings the tools
// share: the format of each stream type, frame times, hex bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzmedia {

enum class Format { Tolv, New, Sh };

const char* FormatName(Format format);   // "tolv", "new", "sh"
const char* FormatTitle(Format format);  // "TOLV", "New", "Sh", as messages name them
std::optional<Format> ParseFormatName(std::string_view name);

// The library's stream type code (QZ_STREAM_*) of a format; the reader's
// format codes (QZR_FORMAT_*) are the same numbers.
int32_t StreamTypeOf(Format format);
// The format of a stream type code (QZ_STREAM_* or QZR_FORMAT_*), or nothing.
std::optional<Format> FormatOfStreamType(int32_t type);

// A Sh video packet: a 16-byte header and 1024 bytes of the video stream.
constexpr size_t kShChunkSize = 1024;
constexpr size_t kShVideoPacketSize = 16 + kShChunkSize;

struct DateTime {
    unsigned year, month, day, hour, minute, second;
};

// (QZR_UnpackTime unpacks the 32-bit frame time the packets carry.)
std::string FormatDateTime(const DateTime& t);  // "2013-09-06 06:50:56"

// The low byte of v as two upper-case hex digits: "FD".
std::string Hex2(uint32_t v);

}  // namespace qzmedia
