// The end of a Sh recording. Sh video travels in 1024-byte chunks whatever the
// frame boundaries, so the last bytes of a stream wait in the coder until a
// chunk fills; the format cannot mark a short chunk. A writer that is done
// feeds one more video input made here: filler data, which every decoder
// skips, then an end-of-stream unit as the last bytes of the chunk. Readers
// take a stream that ends in that unit as complete, its last frame included.
//
// A host knows how many bytes wait without asking the coder: the video bytes
// it has fed, modulo 1024.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/codecs.h"
#include "media/stream_format.h"

namespace qzmedia {

constexpr size_t kShStreamChunkSize = kShChunkSize;
// The longest ending: a carry too full for both units takes the next chunk too.
constexpr size_t kMaxShStreamEndLen = 2 * kShStreamChunkSize;

// The number of bytes ShStreamEnd writes after `carried` waiting bytes
// (0 to 1023): 0 when nothing waits, else what completes the chunk (or the
// chunk and the next one, when fewer bytes than both units need are left).
size_t ShStreamEndLen(VideoCodec codec, size_t carried);

// Writes the ending into out, which has room for ShStreamEndLen(codec,
// carried) bytes (at most kMaxShStreamEndLen), and returns its length.
size_t ShStreamEnd(VideoCodec codec, size_t carried, uint8_t* out);

// Writes n bytes that a decoder skips, in place of the bytes of a Sh video
// packet before the first access unit a clip keeps: a filler data unit of n
// bytes, or, for n too short to hold one, n zero bytes (which a byte stream
// may begin with before its first start code).
void ShFiller(VideoCodec codec, size_t n, uint8_t* out);

// Whether a video byte stream ends in the end-of-stream unit ShStreamEnd
// writes (H.264 type 11, H.265 type 37): the stream is complete.
bool EndsWithShStreamEnd(VideoCodec codec, const uint8_t* stream, size_t len);

// Where the ending starts (the filler unit's start code) in a video byte
// stream that ends in it, so that a reader can cut it off the last frame;
// nothing when the stream does not end in an end-of-stream unit right behind
// a filler unit.
std::optional<size_t> FindShStreamEnd(VideoCodec codec, const uint8_t* stream, size_t len);

}  // namespace qzmedia
