// Reads streams of TOLV, New and Sh packets back: splits a byte stream into
// packets, validates each one, and decodes the fields a person wants to see.
//
// The reader never reads outside the bytes it is given, whatever they hold.
// After a problem it reports the offset and looks for the next packet start,
// so one damaged packet does not hide the rest of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qztools {

enum class Format { Tolv, New, Sh };

const char* FormatName(Format format);
std::optional<Format> ParseFormatName(std::string_view name);

enum class PacketKind {
    Key,        // TOLV FD, New FD/FB
    Predicted,  // TOLV FC, New FC/FA
    Picture,    // TOLV FB
    Audio,      // TOLV, New and Sh F0
    Chunk,      // Sh F2: 1024 bytes of the video stream
};

const char* PacketKindName(PacketKind kind);

struct DateTime {
    unsigned year, month, day, hour, minute, second;
};

// The packed 32-bit frame time every format carries.
DateTime UnpackDateTime(uint32_t packed);
std::string FormatDateTime(const DateTime& t);  // "2013-09-06 06:50:56"

// Hz of a sample-rate code 1 to 9, or 0 for any other code.
uint32_t SampleRateFromCode(uint32_t code);

// One packet as read back. Fields a packet does not carry are empty.
struct Packet {
    size_t offset = 0;  // of the packet's first byte in the stream
    size_t size = 0;
    PacketKind kind = PacketKind::Key;
    uint8_t type = 0;  // the packet type byte
    size_t payloadOffset = 0;
    size_t payloadSize = 0;

    std::optional<uint32_t> number;      // TOLV frame sequence number, Sh packet number
    std::optional<uint32_t> packedTime;  // frame time, see UnpackDateTime
    std::optional<uint16_t> clock;       // TOLV millisecond clock
    std::optional<uint32_t> width;       // picture size as the packet gives it (a multiple of 8
    std::optional<uint32_t> height;      // or 16: the low bits are not carried)
    std::optional<uint32_t> frameRate;
    std::optional<uint32_t> encoding;   // the encoding or audio code byte
    std::optional<uint32_t> rateCode;   // sample-rate code as written
    std::optional<uint32_t> attribute;  // TOLV video or audio attribute byte
};

struct Problem {
    size_t offset;
    std::string message;
};

struct ReadResult {
    std::vector<Packet> packets;
    std::vector<Problem> problems;  // in stream order
    bool ok() const { return problems.empty(); }
};

// Reads a stream of one format. Sh packet numbers must rise by one from
// packet to packet (the first may have any number); a reader keeps the last
// number, so a stream may be given in several parts, each of whole packets.
class PacketReader {
  public:
    explicit PacketReader(Format format) : m_format(format) {}

    // Reads data[0, size); offsets in the result count from baseOffset.
    ReadResult Read(const uint8_t* data, size_t size, size_t baseOffset = 0);

    Format format() const { return m_format; }

  private:
    Format m_format;
    std::optional<uint32_t> m_lastShNumber;
};

// The format whose reading of data has the fewest problems (TOLV, then Sh,
// then New on a tie), or nothing for data that starts like none of them.
std::optional<Format> DetectFormat(const uint8_t* data, size_t size);

}  // namespace qztools
