// The reader's state: its window on the stream and the state machine that
// turns the window into packets and problems.
//
// The window is the bytes kept in the reader's own buffer, followed by what
// is left of the piece the host lent. A candidate packet is parsed where its
// bytes lie contiguously: straight in the piece when the buffer is empty (no
// copy), else in the buffer, which then takes from the piece exactly the
// bytes the packet still needs. Every parse either decides from bytes it has
// or asks for a number of bytes (parsers/outcome.h), so any split of a stream
// reads as the whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzread.h"

struct QZR_Reader {
    // format: QZR_FORMAT_*; capacity: the buffer's size (reader_limits.h);
    // packetBytes, problemBytes: how much of a QZR_Packet and a QZR_Problem
    // the host's records hold (the header version it was compiled with).
    QZR_Reader(int format, uint8_t* buf, size_t capacity, size_t packetBytes, size_t problemBytes);
    ~QZR_Reader();
    QZR_Reader(const QZR_Reader&) = delete;
    QZR_Reader& operator=(const QZR_Reader&) = delete;

    int Feed(const void* data, size_t size);
    int End();
    int Next(QZR_Packet* packet, QZR_Problem* problem);
    int Format() const;
    uint64_t BytesRead() const { return fed - Lent(); }

  private:
    size_t Buffered() const { return len - head; }
    size_t Lent() const { return inSize - inPos; }

    void Drop(size_t n);
    bool Gather(size_t needed);
    int NeedData();
    // The steps of Next: each returns an event, or kGoOn (reader.cpp) when
    // it reported nothing. A problem goes into `problem`, a packet into
    // *out as far as the host's record reaches.
    int Deliver(const QZR_Packet& pk, QZR_Packet* out);
    int EndOfGarbage();
    int Scan();
    int Detect();
    int Step(QZR_Packet* out);

    int format;
    bool detecting;  // created with QZR_FORMAT_AUTO and not decided yet
    bool notAStream = false;
    bool ended = false;
    bool needData = true;  // Next said QZR_NEED_DATA: the host may feed

    // The window: buf[head, len) then in[inPos, inSize); its first byte is at
    // stream offset pos.
    uint8_t* const buf;
    const size_t capacity;
    size_t head = 0;
    size_t len = 0;
    const uint8_t* in = nullptr;
    size_t inSize = 0;
    size_t inPos = 0;
    uint64_t pos = 0;
    uint64_t fed = 0;

    bool scanning = false;  // looking for the next packet start
    bool garbage = false;   // ... after bytes that started no packet, from garbageAt
    uint64_t garbageAt = 0;
    size_t consume = 0;        // bytes of the last reported packet, dropped on the next call
    bool havePending = false;  // a packet reported after its number-gap problem
    QZR_Packet pending{};
    bool haveNumber = false;
    uint32_t lastNumber = 0;

    // The problem being reported, copied to the host's record as far as it
    // reaches.
    QZR_Problem problem{};
    const size_t packetBytes;
    const size_t problemBytes;
};
