// Inputs cut short, by their last bytes (cut_input.h).
#include "pack/cut_input.h"

#include <cctype>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

// Looks for the point where an input ends in the middle of a unit: a transport stream packet or a
// top-level MP4 box. FindTsCut works on bytes the caller has already read, finds the packets'
// phase in them and takes what lies past the last packet boundary as the cut packet. WalkMp4Boxes
// reads box headers through io instead, jumping from one to the next by their sizes, and the three
// message functions put the result of that walk into words. Nothing is kept between calls except
// io's position, which a walk moves.
constexpr int kTsPacket = 188;  // sync byte to sync byte, without a prefix or parity
constexpr uint8_t kTsSync = 0x47;
// Whole packets whose sync bytes must agree on the phase.
constexpr int64_t kSyncsToAgree = 3;

// "NAME: the file is cut short: BOX ...", or empty when no box is cut.
std::string CutText(const std::string& name, const std::string& box, const std::string& said) {
    if (box.empty()) {
        return "";
    }
    return name + ": the file is cut short: " + box +
           (said.empty() ? std::string() : " (libavformat: " + said + ")") +
           "; without its whole index nothing can be packed";
}

}  // namespace

std::optional<TsCut> FindTsCut(const uint8_t* tail, size_t tailSize, int64_t endOffset,
                               int packetSize) {
    if (packetSize != 188 && packetSize != 192 && packetSize != 204) {
        return std::nullopt;
    }
    const int64_t size = static_cast<int64_t>(packetSize);
    const int64_t prefix = packetSize == 192 ? 4 : 0;  // bytes before the sync byte
    // Offsets count from the start of the input, not of the tail, so the phase is a residue of
    // input offsets. The lambda below turns them into tail indexes and checks no bounds.
    const int64_t begin = endOffset - static_cast<int64_t>(tailSize);
    auto at = [&](int64_t offset) { return tail[offset - begin]; };
    // The phase of the sync bytes: the one residue for which every packet in
    // the tail that is whole has its sync byte in place.
    std::optional<int64_t> phase;
    for (int64_t residue = 0; residue < size; ++residue) {
        // The first offset at or after begin with this residue. Adding size keeps the remainder
        // from being negative: for begin 1000, size 188 and residue 10, 10 - 60 gives -50, then
        // 138, so first is 1138, and 1138 % 188 is 10.
        const int64_t first = begin + ((residue - begin % size) % size + size) % size;
        int64_t agreeing = 0;
        bool all = true;
        for (int64_t sync = first; sync + kTsPacket <= endOffset; sync += size) {
            if (at(sync) != kTsSync) {
                all = false;
                break;
            }
            ++agreeing;
        }
        if (all && agreeing >= kSyncsToAgree) {
            if (phase) {
                return std::nullopt;  // two phases fit: no clear answer
            }
            phase = residue;
        }
    }
    if (!phase) {
        return std::nullopt;
    }
    const int64_t packetStart = ((*phase - prefix) % size + size) % size;
    // The bytes past the last packet boundary: when 188-byte packets start at residue 0 and the
    // input ends at 1000, they are the 60 bytes from offset 940 on.
    const int64_t over = ((endOffset - packetStart) % size + size) % size;
    if (over == 0) {
        return std::nullopt;
    }
    TsCut cut;
    cut.packetOffset = endOffset - over;
    cut.bytes = static_cast<size_t>(over);
    const int64_t sync = cut.packetOffset + prefix;
    // Three header bytes must have arrived. The lower bound needs no test, since the whole packets
    // that settled the phase lie before this one in the tail. Bytes 47 41 00 give PID 256 with
    // unitStart set.
    if (sync + 2 < endOffset && at(sync) == kTsSync) {
        cut.pid = ((at(sync + 1) & 0x1f) << 8) | at(sync + 2);
        cut.unitStart = (at(sync + 1) & 0x40) != 0;
    }
    return cut;
}

Mp4Boxes WalkMp4Boxes(AVIOContext* io) {
    Mp4Boxes boxes;
    if (io == nullptr || (io->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
        return boxes;
    }
    const int64_t fileSize = avio_size(io);
    int64_t offset = 0;
    while (fileSize > 0 && offset + 8 <= fileSize) {
        if (avio_seek(io, offset, SEEK_SET) != offset) {
            return boxes;
        }
        uint64_t boxSize = avio_rb32(io);
        char type[5] = {};
        for (int i = 0; i < 4; ++i) {
            type[i] = static_cast<char>(avio_r8(io));
            if (!std::isprint(static_cast<unsigned char>(type[i]))) {
                return boxes;  // not a box: the structure cannot be told
            }
        }
        if (boxSize == 1) {
            // A 32-bit size of 1 announces a 64-bit size after the type. When the input ends
            // before those eight bytes, 0 takes its place and the test below gives up.
            boxSize = offset + 16 <= fileSize ? avio_rb64(io) : 0;
        } else if (boxSize == 0) {
            return boxes;  // runs to the end, whatever its length
        }
        if (boxSize < 8 || avio_feof(io)) {
            return boxes;
        }
        const std::string name = type;
        // Compared with what remains, so a huge 64-bit size is caught here and the addition to
        // offset below cannot overflow.
        if (boxSize > static_cast<uint64_t>(fileSize - offset)) {
            boxes.known = true;
            boxes.cut = "its " + name + " box" + (name == "moov" ? " (the index)" : "") +
                        " at byte " + std::to_string(offset) + " holds " + std::to_string(boxSize) +
                        " bytes, of which only " + std::to_string(fileSize - offset) +
                        " are in the file";
            return boxes;
        }
        if (name == "moov") {
            boxes.moovOffset = offset;
            boxes.moovSize = boxSize;
        }
        offset += static_cast<int64_t>(boxSize);
    }
    // Whole boxes up to the last byte: the file is complete.
    boxes.known = fileSize > 0 && offset == fileSize;
    return boxes;
}

std::string CutMp4Box(AVIOContext* io) {
    return WalkMp4Boxes(io).cut;
}

std::string CutShortMessage(const std::string& name, AVIOContext* io, const AVInputFormat* format,
                            const std::string& said) {
    if (format == nullptr || std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) {
        return "";
    }
    return CutText(name, CutMp4Box(io), said);
}

std::string OpenFailureMessage(const std::string& name, AVIOContext* io,
                               const AVInputFormat* format, const std::string& error,
                               const std::string& said) {
    const bool mp4 = format != nullptr && std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
    const char* container = format == nullptr              ? "media"
                            : format->long_name != nullptr ? format->long_name
                                                           : format->name;
    const std::string failed = name + ": cannot read its " + container + " container: " + error;
    if (!mp4) {
        return failed;
    }
    const Mp4Boxes boxes = WalkMp4Boxes(io);
    if (!boxes.cut.empty()) {
        return CutText(name, boxes.cut, said);
    }
    // moovSize alone is not enough: a walk can pass a moov box and then give up, with known still
    // false.
    if (boxes.known && boxes.moovSize != 0) {
        return name + ": its index (moov box) is damaged: the " + std::to_string(boxes.moovSize) +
               "-byte box at byte " + std::to_string(boxes.moovOffset) +
               " is whole, but libavformat cannot read it (" + (said.empty() ? error : said) +
               "); nothing can be packed";
    }
    if (boxes.known) {
        return failed + " (the file holds no moov box, the index every MP4 needs)";
    }
    return failed + " (is the file complete? a recording cut off before its index was " +
           "written cannot be read)";
}

}  // namespace qztools
