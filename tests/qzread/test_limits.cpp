// The reader knows the formats from their description, not from the packing
// library; here, and only here, its limits are held against the library's,
// so that the two cannot drift apart unnoticed. Everything is checked at
// compile time.
#include "coders/new_coder.h"
#include "coders/sh_coder.h"
#include "coders/start_code_audio.h"
#include "coders/tolv_coder.h"
#include "qzstream.h"
#include "reader_limits.h"

namespace {

static_assert(qzread::kMaxPayload == QZ_MAX_INPUT_LEN, "the largest payload");
static_assert(qzread::kMaxAudioPayload == qz::kMaxStartCodeAudioLen, "New and Sh audio");

static_assert(qzread::kTolvHeader == qz::kTolvHeaderSize, "TOLV header");
static_assert(qzread::kTolvVideoExtension == qz::kTolvVideoExtSize, "TOLV video extension");
static_assert(qzread::kTolvAudioExtension == qz::kTolvAudioExtSize, "TOLV audio extension");
static_assert(qzread::kTolvTrailer == qz::kTolvTrailerSize, "TOLV trailer");
static_assert(qzread::kTolvMaxPacket == qz::kTolvMaxPacketSize, "TOLV largest packet");

static_assert(qzread::kNewKeyHeader == qz::kNewKeyHeaderSize, "New key-frame header");
static_assert(qzread::kNewShortHeader == qz::kNewPredictedHeaderSize &&
                  qzread::kNewShortHeader == qz::kNewAudioHeaderSize,
              "New predicted and audio headers");

static_assert(qzread::kShHeader == qz::kShVideoHeaderSize &&
                  qzread::kShHeader == qz::kShAudioHeaderSize,
              "Sh headers");
static_assert(qzread::kShChunk == qz::kShChunkSize, "Sh chunk");
static_assert(qzread::kShPacket == qz::kShPacketSize, "Sh video packet");
static_assert(qzread::kShMaxPacket == qz::kShMaxAudioPacket, "Sh largest packet");

}  // namespace
