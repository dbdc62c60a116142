// The reader's limits: the fixed sizes of the three formats, the largest
// packet each can hold, and the buffer a reader of each format needs, all
// from the one number the formats leave open, the largest payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzread.h"

namespace qzread {

// The most payload one packet can carry: what a writer accepts as one input.
constexpr uint32_t kMaxPayload = 921599;
// New and Sh audio: the length field holds 16 bits.
constexpr uint32_t kMaxAudioPayload = 0xFFFF;

// TOLV: a 24-byte header, an extension, the payload and an 8-byte trailer.
constexpr size_t kTolvHeader = 24;
constexpr size_t kTolvVideoExtension = 8;  // key and picture frames
constexpr size_t kTolvAudioExtension = 4;
constexpr size_t kTolvTrailer = 8;
constexpr size_t kTolvMaxPacket = kTolvHeader + kTolvVideoExtension + kMaxPayload + kTolvTrailer;

// New: the start code and type, then a 16-byte header for key frames and an
// 8-byte one for predicted frames and audio.
constexpr size_t kNewKeyHeader = 16;
constexpr size_t kNewShortHeader = 8;
constexpr size_t kNewMaxPacket = kNewKeyHeader + kMaxPayload;

// Sh: 16-byte headers; video packets carry 1024 bytes of the video stream.
constexpr size_t kShHeader = 16;
constexpr size_t kShChunk = 1024;
constexpr size_t kShPacket = kShHeader + kShChunk;
constexpr size_t kShMaxPacket = kShHeader + kMaxAudioPayload;  // the longest audio packet

// The bytes a candidate packet needs at most before a parser can decide that
// it is damaged. A TOLV packet is checked up to its trailer; New packets are
// decided by their header; a Sh video packet only once all of it is there.
constexpr size_t kTolvLongestCheck = kTolvMaxPacket;
constexpr size_t kNewLongestCheck = kNewKeyHeader;
constexpr size_t kShLongestCheck = kShPacket;

// The most bytes ParseHead needs to decide a candidate's head: a Sh video
// packet, checked whole.
constexpr size_t kLongestHead = kShPacket;
static_assert(kLongestHead >= kTolvHeader + kTolvVideoExtension && kLongestHead >= kNewKeyHeader,
              "every format's head fits");

// The reader's buffer holds the longest packet plus the longest check.
// Bytes dropped from its front are compacted away only when a candidate no
// longer fits behind them. A candidate that can still turn out damaged needs
// at most the longest check, so such a compaction comes after at least a
// longest packet's worth of dropped bytes; any other candidate is a packet
// that is handed out whole, so its compaction moves fewer bytes than the
// packet takes. Either way the copying stays proportional to the stream.
constexpr size_t kTolvCapacity = kTolvMaxPacket + kTolvLongestCheck;
constexpr size_t kNewCapacity = kNewMaxPacket + kNewLongestCheck;
constexpr size_t kShCapacity = kShMaxPacket + kShLongestCheck;

// Auto-detection weighs New against Sh over this many bytes when a stream
// starts with audio that both could frame (00 00 01 F0).
constexpr size_t kDetectWindow = 4096;
// A reader that detects its format must be ready for any of them.
constexpr size_t kAutoCapacity = kTolvCapacity;
static_assert(kAutoCapacity >= kNewCapacity && kAutoCapacity >= kShCapacity &&
                  kAutoCapacity >= kDetectWindow,
              "a detecting reader holds what every format needs");

// The seeker's window: the most it asks its host for at once.
constexpr size_t kSeekerWindow = 64 * 1024;
static_assert(kSeekerWindow >= kLongestHead && kSeekerWindow >= kDetectWindow,
              "a head and the detection window fit in the seeker's window");
// What the seeker reads for a packet's head when it steps over payloads by
// the packets' lengths: a head and the small packets (audio) that follow it,
// so that a walk over large packets reads little more than their heads.
constexpr size_t kSeekerStepRead = 512;

// The buffer of a reader created for the format (QZR_FORMAT_*).
constexpr size_t CapacityOf(int format) {
    switch (format) {
        case QZR_FORMAT_TOLV: return kTolvCapacity;
        case QZR_FORMAT_NEW: return kNewCapacity;
        case QZR_FORMAT_SH: return kShCapacity;
        default: return kAutoCapacity;
    }
}

}  // namespace qzread
