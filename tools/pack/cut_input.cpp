// Inputs cut short, by their last bytes (cut_input.h).
#include "pack/cut_input.h"

#include <cctype>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qztools {
namespace {

constexpr int kTsPacket = 188;  // sync byte to sync byte, without a prefix or parity
constexpr uint8_t kTsSync = 0x47;
// Whole packets whose sync bytes must agree on the phase.
constexpr int64_t kSyncsToAgree = 3;

}  // namespace

std::optional<TsCut> FindTsCut(const uint8_t* tail, size_t tailSize, int64_t endOffset,
                               int packetSize) {
    if (packetSize != 188 && packetSize != 192 && packetSize != 204) {
        return std::nullopt;
    }
    const int64_t size = static_cast<int64_t>(packetSize);
    const int64_t prefix = packetSize == 192 ? 4 : 0;  // bytes before the sync byte
    const int64_t begin = endOffset - static_cast<int64_t>(tailSize);
    auto at = [&](int64_t offset) { return tail[offset - begin]; };
    // The phase of the sync bytes: the one residue for which every packet in
    // the tail that is whole has its sync byte in place.
    std::optional<int64_t> phase;
    for (int64_t residue = 0; residue < size; ++residue) {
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
    const int64_t over = ((endOffset - packetStart) % size + size) % size;
    if (over == 0) {
        return std::nullopt;
    }
    TsCut cut;
    cut.packetOffset = endOffset - over;
    cut.bytes = static_cast<size_t>(over);
    const int64_t sync = cut.packetOffset + prefix;
    if (sync + 2 < endOffset && at(sync) == kTsSync) {
        cut.pid = ((at(sync + 1) & 0x1f) << 8) | at(sync + 2);
        cut.unitStart = (at(sync + 1) & 0x40) != 0;
    }
    return cut;
}

std::string CutMp4Box(AVIOContext* io) {
    if (io == nullptr || (io->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
        return "";
    }
    const int64_t fileSize = avio_size(io);
    int64_t offset = 0;
    while (fileSize > 0 && offset + 8 <= fileSize) {
        if (avio_seek(io, offset, SEEK_SET) != offset) {
            return "";
        }
        uint64_t boxSize = avio_rb32(io);
        char type[5] = {};
        for (int i = 0; i < 4; ++i) {
            type[i] = static_cast<char>(avio_r8(io));
            if (!std::isprint(static_cast<unsigned char>(type[i]))) {
                return "";  // not a box: the structure cannot be told
            }
        }
        if (boxSize == 1) {
            boxSize = offset + 16 <= fileSize ? avio_rb64(io) : 0;
        } else if (boxSize == 0) {
            return "";  // runs to the end, whatever its length
        }
        if (boxSize < 8 || avio_feof(io)) {
            return "";
        }
        if (boxSize > static_cast<uint64_t>(fileSize - offset)) {
            const std::string name = type;
            return "its " + name + " box" + (name == "moov" ? " (the index)" : "") + " at byte " +
                   std::to_string(offset) + " holds " + std::to_string(boxSize) +
                   " bytes, of which only " + std::to_string(fileSize - offset) +
                   " are in the file";
        }
        offset += static_cast<int64_t>(boxSize);
    }
    return "";
}

std::string CutShortMessage(const std::string& name, AVIOContext* io, const AVInputFormat* format,
                            const std::string& said) {
    if (format == nullptr || std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) {
        return "";
    }
    const std::string box = CutMp4Box(io);
    if (box.empty()) {
        return "";
    }
    return name + ": the file is cut short: " + box +
           (said.empty() ? std::string() : " (libavformat: " + said + ")") +
           "; without its whole index nothing can be packed";
}

}  // namespace qztools
