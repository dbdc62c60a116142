#include "common/cli.h"

#include "qzstream.h"

namespace qztools {

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        if (digit > max || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

int32_t StreamTypeOf(Format format) {
    switch (format) {
        case Format::Tolv: return QZ_STREAM_TOLV;
        case Format::New: return QZ_STREAM_NEW;
        case Format::Sh: return QZ_STREAM_SH;
    }
    return QZ_STREAM_TOLV;
}

}  // namespace qztools
