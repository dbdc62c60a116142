/*
 * Runs byte streams through a reader and turns what it reports into text that two runs can be
 * compared by, and packs the streams to feed it. ReadInPieces feeds one piece, calls QZR_Next
 * until more data is wanted, and goes on so to the end of the input, adding each packet or problem
 * to a Reading in the order reported. Payload bytes are copied out while their piece is still
 * allocated, so a Reading outlives both reader and input. ValidStream and LongStream append the
 * packets of one Coder end to end.
 */
#include "reader_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>

namespace qztest {

namespace {

// Xors in a byte, then multiplies modulo 2^64, so the order of the bytes counts as well as their
// values. An empty payload gives the starting value.
uint64_t Fnv(const Bytes& b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

}  // namespace

// Leaves out the copied flag on purpose of comparison: the same stream cut differently must give
// the same text, though its payloads may arrive differently.
std::string ReadEvent::Describe() const {
    std::ostringstream os;
    if (problem) {
        os << "problem offset=" << issue.offset << " kind=" << issue.kind
           << " length=" << issue.length << " " << issue.message;
        return os.str();
    }
    const QZR_Packet& p = packet;
    os << "packet offset=" << p.offset << " size=" << p.size << " kind=" << p.kind
       << " type=" << p.type << " fields=" << p.fields;
    if (p.fields & QZR_HAS_NUMBER)
        os << " number=" << p.number;
    if (p.fields & QZR_HAS_TIME)
        os << " time=" << p.packedTime;
    if (p.fields & QZR_HAS_CLOCK)
        os << " clock=" << p.clock;
    if (p.fields & QZR_HAS_SIZE)
        os << " size=" << p.width << "x" << p.height;
    if (p.fields & QZR_HAS_FRAME_RATE)
        os << " rate=" << p.frameRate;
    if (p.fields & QZR_HAS_ENCODING)
        os << " encoding=" << p.encoding;
    if (p.fields & QZR_HAS_RATE_CODE)
        os << " ratecode=" << p.rateCode;
    if (p.fields & QZR_HAS_ATTRIBUTE)
        os << " attribute=" << p.attribute;
    // The hash comes from the saved bytes, as packet.payload is null by now. std::hex stays in
    // force on the stream, so the hash must remain the last number written.
    os << " payload=" << p.payloadSize << "/" << std::hex << Fnv(payload);
    return os.str();
}

size_t Reading::Packets() const {
    size_t n = 0;
    for (const ReadEvent& e : events) {
        n += !e.problem;
    }
    return n;
}

size_t Reading::Problems() const {
    return events.size() - Packets();
}

// The pointer leads into events, so it holds only while the Reading lives and its events are not
// changed.
const ReadEvent* Reading::FirstProblem() const {
    for (const ReadEvent& e : events) {
        if (e.problem) {
            return &e;
        }
    }
    return nullptr;
}

std::string Reading::Describe() const {
    std::string out = std::string("format ") + QZR_FormatName(format) + "\n";
    for (const ReadEvent& e : events) {
        out += e.Describe() + "\n";
    }
    return out;
}

Reading ReadInPieces(int format, const Bytes& data, const std::vector<size_t>& cuts) {
    Reading reading;
    QZR_Reader* r = QZR_Create(format);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) {
        return reading;
    }
    // Returns nothing because the ASSERT macros need a void function. A failed one leaves just
    // this lambda, and ReadInPieces goes on to its remaining steps.
    auto drain = [&](const uint8_t* piece, size_t size, int until) {
        for (int guard = 0; guard < 10000000; ++guard) {
            QZR_Packet p;
            QZR_Problem pr;
            const int st = QZR_Next(r, &p, &pr);
            if (st == until) {
                return;
            }
            ASSERT_TRUE(st == QZR_PACKET || st == QZR_PROBLEM) << "status " << st;
            ReadEvent e;
            e.problem = st == QZR_PROBLEM;
            if (e.problem) {
                e.issue = pr;
                ASSERT_LT(std::strlen(pr.message), sizeof pr.message);
            } else {
                ASSERT_TRUE(p.payloadSize == 0 || p.payload != nullptr);
                e.payload.assign(p.payload, p.payload + p.payloadSize);
                // An empty payload never counts as copied. After QZR_End there is no piece, so a
                // payload with bytes then always does.
                e.copied = !(p.payloadSize == 0 || (piece != nullptr && p.payload >= piece &&
                                                    p.payload + p.payloadSize <= piece + size));
                e.packet = p;
                e.packet.payload = nullptr;
            }
            reading.events.push_back(std::move(e));
        }
        FAIL() << "the reader never asked for more data";
    };
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    // The end of the data closes the last piece: 10 bytes with a cut at 4 give pieces of 4 and 6,
    // and no cuts give one piece.
    ends.push_back(data.size());
    for (size_t end : ends) {
        if (end < start) {
            ADD_FAILURE() << "cuts must ascend";
            break;
        }
        // Each piece its own allocation of exactly its size, so a read past
        // it shows under AddressSanitizer.
        const size_t size = end - start;
        std::unique_ptr<uint8_t[]> piece(new uint8_t[size]);
        if (size != 0) {
            std::memcpy(piece.get(), data.data() + start, size);
        }
        EXPECT_EQ(QZR_Feed(r, piece.get(), size), QZR_OK);
        // The piece must be used up here: the reader refuses another feed before that, and the
        // memory goes at the end of this pass.
        drain(piece.get(), size, QZR_NEED_DATA);
        start = end;
    }
    EXPECT_EQ(QZR_End(r), QZR_OK);
    drain(nullptr, 0, QZR_FINISHED);
    EXPECT_EQ(QZR_BytesRead(r), data.size());
    reading.format = QZR_GetFormat(r);
    QZR_Destroy(r);
    return reading;
}

namespace {

int32_t StreamType(int format) {
    return format;  // the reader's format codes are the stream types
}

}  // namespace

Bytes ValidStream(int format) {
    Coder coder(StreamType(format));
    Bytes stream;
    auto add = [&](const Frame& f) {
        const Bytes p = coder.Pack(f);
        stream.insert(stream.end(), p.begin(), p.end());
    };
    const Frame audio = {.media = QZ_MEDIA_AUDIO,
                         .encodeType = 7,
                         .sampleRate = 8000,
                         .payload = FromHex("01 02 03")};
    if (format == QZR_FORMAT_SH) {
        // The 3072 bytes fill three video packets of 1024 payload bytes, so this one frame already
        // gives the three numbers.
        add({.rate = 25, .width = 704, .height = 576, .payload = Counting(3072)});
    } else {
        add({.encodeType = 4,
             .rate = 25,
             .width = 704,
             .height = 576,
             .payload = FromHex("41 42 43 44 45")});
        add({.subType = 1, .encodeType = 4, .payload = FromHex("10 11")});
    }
    add(audio);
    return stream;
}

// The same arguments give the same stream. maxPayload must not be 0, as it is a divisor below;
// payloads run from 1 byte to 400 for audio or maxPayload for video.
Bytes LongStream(int format, uint32_t seed, size_t frames, size_t maxPayload) {
    std::mt19937 rng(seed);
    Coder coder(StreamType(format));
    Bytes stream;
    for (size_t i = 0; i < frames; ++i) {
        Frame f;
        const bool audio = rng() % 3 == 0;
        f.media = audio ? QZ_MEDIA_AUDIO : QZ_MEDIA_VIDEO;
        f.subType = i % 10 == 0 ? QZ_FRAME_KEY : QZ_FRAME_PREDICTED;
        f.encodeType = audio ? 14 : 4;
        f.seq = static_cast<uint32_t>(i);
        f.rate = 25;
        f.width = 704;
        f.height = 576;
        f.sampleRate = 8000;
        f.payload = Counting(1 + rng() % (audio ? 400 : maxPayload), static_cast<uint8_t>(i));
        const Bytes p = coder.Pack(f);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

}  // namespace qztest
