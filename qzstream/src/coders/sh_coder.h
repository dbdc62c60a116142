// Sh format: video cut into fixed 1040-byte packets, audio one packet per
// input (start_code_audio.h).
//
// The video bytes of successive inputs form one continuous stream that is cut
// into 1024-byte chunks whatever the frame boundaries; each chunk gets a
// 16-byte header. Bytes that do not fill a chunk are carried to later inputs.
// There is no flush: the format cannot mark a short chunk, so bytes still
// carried when the coder is destroyed are dropped.
//
// The output buffer holds audio packets at its start and video packets in a
// region after them. Carried bytes wait in that region right where the next
// packet's chunk begins, behind the room for its header, so a video byte is
// copied from the input straight to its packet. Video packets are therefore
// written from a position that moves on with every packet. It goes back to
// the region's start whenever nothing is carried (which costs nothing), once
// it has passed kShRewindDistance (so the bytes written stay few enough to
// stay in the processor's caches), and when a call's packets would pass the
// region's end; the bytes carried then move along (at most 1023, the only
// bytes ever copied twice).
#pragma once

#include <cstddef>
#include <cstdint>

#include "coders/start_code_audio.h"
#include "encodings.h"
#include "stream_coder.h"

namespace qz {

constexpr size_t kShVideoHeaderSize = 16;
constexpr size_t kShChunkSize = 1024;
constexpr size_t kShPacketSize = kShVideoHeaderSize + kShChunkSize;
constexpr size_t kShAudioHeaderSize = 16;

// Audio packets at the buffer's start, video from a 64-byte boundary after the
// longest of them.
constexpr size_t kShMaxAudioPacket = kShAudioHeaderSize + kMaxStartCodeAudioLen;
constexpr size_t kShVideoRegionOffset = (kShMaxAudioPacket + 63) / 64 * 64;
constexpr size_t kShVideoRegionSize = kOutputBufferSize - kShVideoRegionOffset;

// The most one video call occupies: the largest input meeting 1023 carried
// bytes makes 900 packets (936000 bytes), then the next packet's header and
// the bytes carried on (at most 1023). It must fit the region from its start,
// with room to spare for the carried bytes moved back there.
static_assert((kMaxInputLen + kShChunkSize - 1) / kShChunkSize * kShPacketSize +
                      kShVideoHeaderSize + (kShChunkSize - 1) <=
                  kShVideoRegionSize - (kShChunkSize - 1),
              "the largest video call fits the region, apart from where its bytes were");

// How far the position moves on before it goes back: 15 packets, 16 KiB.
constexpr size_t kShRewindDistance = 15 * kShPacketSize;
static_assert(kShRewindDistance >= kShChunkSize,
              "carried bytes moved back never overlap where they were");

class CShStreamCoder final : public IStreamCoder {
  public:
    // firstPacketSeq numbers the first video packet; hosts always get 1.
    explicit CShStreamCoder(uint32_t firstPacketSeq = 1);

    // nOutLen is a multiple of 1040, possibly 0; pOutData points at the first
    // packet, or where it will start. Refuses a null payload with a length,
    // leaving the carry and the packet number alone.
    int32_t InputVideo(QZ_FrameInfo& frame) noexcept override;

    // Writes at the buffer's start and leaves the carry and the packet number
    // alone, so audio may interleave with video. Refuses audio longer than
    // 65535 bytes and a null payload with a length.
    int32_t InputAudio(QZ_FrameInfo& frame) noexcept override;

    // Video bytes waiting for a chunk to fill (0 to 1023).
    uint32_t CarriedBytes() const noexcept { return m_nCarryLen; }

  private:
    // Calls that complete chunks, streamLen bytes waiting, the carried ones
    // first: exactly one (the common case, kept short), or any number, also
    // when the position must go back to the region's start.
    QZ_SEPARATE_PATH int32_t WriteOnePacket(QZ_FrameInfo& frame, uint32_t carried,
                                            uint32_t streamLen) noexcept;
    QZ_SEPARATE_PATH int32_t WritePackets(QZ_FrameInfo& frame, uint32_t streamLen) noexcept;

    uint8_t* VideoRegion() const noexcept { return m_pBuf.get() + kShVideoRegionOffset; }

    uint8_t* m_pCarry;  // the carried bytes, kShVideoHeaderSize after the next packet's start
    // Carry positions past this go back to the region's start.
    const uint8_t* m_pRewindAt;
    uint32_t m_nCarryLen = 0;
    uint32_t m_nPacketSeq;  // counts modulo 2^32
    PackedTimeCache m_time;
};

}  // namespace qz
