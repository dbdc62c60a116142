// The packet types of the three formats, in one table: which kind each type
// byte is, and how long its header and extension are.
#pragma once

#include <cstdint>

#include "qzread.h"
#include "reader_limits.h"

namespace qzread {

struct KindRow {
    int format;         // QZR_FORMAT_*
    uint8_t type;       // the packet type byte
    uint32_t kind;      // QZR_KIND_*
    uint8_t header;     // bytes before the extension or payload
    uint8_t extension;  // TOLV: bytes of the extension after the 24-byte header
};

inline constexpr KindRow kKinds[] = {
    {QZR_FORMAT_TOLV, 0xFD, QZR_KIND_KEY, kTolvHeader, kTolvVideoExtension},
    {QZR_FORMAT_TOLV, 0xFB, QZR_KIND_PICTURE, kTolvHeader, kTolvVideoExtension},
    {QZR_FORMAT_TOLV, 0xFC, QZR_KIND_PREDICTED, kTolvHeader, 0},
    {QZR_FORMAT_TOLV, 0xF0, QZR_KIND_AUDIO, kTolvHeader, kTolvAudioExtension},
    {QZR_FORMAT_NEW, 0xFD, QZR_KIND_KEY, kNewKeyHeader, 0},  // H.264 (byte 4 = 00) or H.265 (01)
    {QZR_FORMAT_NEW, 0xFB, QZR_KIND_KEY, kNewKeyHeader, 0},
    {QZR_FORMAT_NEW, 0xFC, QZR_KIND_PREDICTED, kNewShortHeader, 0},
    {QZR_FORMAT_NEW, 0xFA, QZR_KIND_PREDICTED, kNewShortHeader, 0},
    {QZR_FORMAT_NEW, 0xF0, QZR_KIND_AUDIO, kNewShortHeader, 0},
    {QZR_FORMAT_SH, 0xF2, QZR_KIND_CHUNK, kShHeader, 0},
    {QZR_FORMAT_SH, 0xF0, QZR_KIND_AUDIO, kShHeader, 0},
};

// The row of a type byte in a format, or null when the format has no such type.
inline const KindRow* FindKind(int format, uint8_t type) {
    for (const KindRow& row : kKinds) {
        if (row.format == format && row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

inline const char* KindName(uint32_t kind) {
    switch (kind) {
        case QZR_KIND_KEY: return "key";
        case QZR_KIND_PREDICTED: return "predicted";
        case QZR_KIND_PICTURE: return "picture";
        case QZR_KIND_AUDIO: return "audio";
        case QZR_KIND_CHUNK: return "video";
        default: return "?";
    }
}

}  // namespace qzread
