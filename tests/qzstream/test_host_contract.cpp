// The output contract as a host meets it: pOutData is the coder's buffer
// start, the same address on every call, and the packet starts there. A host
// that reads pOutData once and then takes nOutLen bytes from that address
// every time must get the whole stream, for every format, over any mix of
// video, audio, refusals and calls that reach no coder.
//
// What the host took is read back with qzread, which knows the formats from
// their description only, and checked against the inputs: each packet's kind
// and payload (for Sh, the chunks against the video stream), the Sh packet
// numbers, and the frame time of every packet that carries one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "encodings.h"
#include "qzread.h"
#include "test_util.h"

namespace qztest {
namespace {

// What one call must give: its packets, in order, and whether the coder
// refuses it.
struct ExpectedPacket {
    uint32_t kind;
    Bytes payload;
    uint32_t number = 0;  // Sh video packets only
};

// The rules of each format that decide a call's packets, from the inputs alone.
class FormatModel {
  public:
    explicit FormatModel(int32_t type) : m_type(type) {}

    // The packets rec must produce; nullopt when the coder refuses it.
    std::optional<std::vector<ExpectedPacket>> Expect(const QZ_FrameInfo& rec) {
        const bool video = rec.nMediaType == QZ_MEDIA_VIDEO;
        const bool unreadable = rec.pInData == nullptr && rec.nInLen > 0;
        const Bytes payload =
            unreadable || rec.nInLen == 0 ? Bytes{} : Bytes(rec.pInData, rec.pInData + rec.nInLen);
        const bool key = rec.nSubType == QZ_FRAME_KEY;
        switch (m_type) {
            case QZ_STREAM_TOLV: {
                if (rec.pInData == nullptr || rec.nInLen == 0) {
                    return std::nullopt;
                }
                const uint32_t kind = !video                                     ? QZR_KIND_AUDIO
                                      : rec.nEncodeType == qz::kVideoCodePicture ? QZR_KIND_PICTURE
                                      : key                                      ? QZR_KIND_KEY
                                            : QZR_KIND_PREDICTED;
                return std::vector<ExpectedPacket>{{kind, payload}};
            }
            case QZ_STREAM_NEW: {
                const bool codeOk =
                    rec.nEncodeType == 1 || rec.nEncodeType == 2 || rec.nEncodeType == 4;
                if (unreadable || (video && !codeOk) || (!video && rec.nInLen > 0xFFFF)) {
                    return std::nullopt;
                }
                const uint32_t kind = !video ? QZR_KIND_AUDIO
                                      : key  ? QZR_KIND_KEY
                                             : QZR_KIND_PREDICTED;
                return std::vector<ExpectedPacket>{{kind, payload}};
            }
            default: {
                if (unreadable || (!video && rec.nInLen > 0xFFFF)) {
                    return std::nullopt;
                }
                if (!video) {
                    return std::vector<ExpectedPacket>{{QZR_KIND_AUDIO, payload}};
                }
                // Video joins one byte stream, cut into 1024-byte chunks.
                m_shPending.insert(m_shPending.end(), payload.begin(), payload.end());
                std::vector<ExpectedPacket> chunks;
                size_t at = 0;
                for (; m_shPending.size() - at >= 1024; at += 1024) {
                    const auto from = m_shPending.begin() + static_cast<std::ptrdiff_t>(at);
                    chunks.push_back({QZR_KIND_CHUNK, Bytes(from, from + 1024), m_shNumber++});
                }
                m_shPending.erase(m_shPending.begin(),
                                  m_shPending.begin() + static_cast<std::ptrdiff_t>(at));
                return chunks;
            }
        }
    }

  private:
    int32_t m_type;
    Bytes m_shPending;  // Sh video bytes not yet out in packets
    uint32_t m_shNumber = 1;
};

// A random record: video or audio, lengths from 0 to 200000 (now and then an
// audio length at the 16-bit field's edge), and now and then what a coder
// refuses (a null payload with a length, an encoding code New has no packet
// for, TOLV's empty input) or what reaches no coder (an unknown media type, a
// length beyond the limit).
struct CallMaker {
    std::mt19937 rng;
    uint32_t Next() { return static_cast<uint32_t>(rng()); }

    QZ_FrameInfo Make(Bytes& payload, uint32_t call) {
        QZ_FrameInfo rec{};
        const uint32_t pick = Next() % 100;
        rec.nMediaType = pick < 50 ? QZ_MEDIA_VIDEO : pick < 90 ? QZ_MEDIA_AUDIO : Next() % 4 * 3;
        rec.nSubType = Next() % 5 == 0 ? QZ_FRAME_KEY : Next() % 3;
        const uint32_t codes[] = {4, 4, 4, 2, 1, 3, 7};
        rec.nEncodeType = rec.nMediaType == QZ_MEDIA_AUDIO ? 14 : codes[Next() % 7];
        rec.nFrameSeq = call;
        rec.nFrameRate = 25;
        rec.nWidth = 704;
        rec.nHeight = 576;
        rec.nSampleRate = 8000;
        rec.nYear = 2026;
        rec.nMonth = 12;
        rec.nDay = 22;
        rec.nHour = 16;
        rec.nMinute = static_cast<uint16_t>(call / 60 % 60);
        rec.nSecond = static_cast<uint16_t>(call % 60);

        const uint32_t size = Next() % 100;
        uint32_t len = size < 8 ? 0 : size < 97 ? Next() % 5000 : Next() % 200000;
        if (rec.nMediaType == QZ_MEDIA_AUDIO && size >= 94) {
            len = 65534 + Next() % 3;
        }
        payload.resize(len);
        for (uint8_t& b : payload) {
            b = static_cast<uint8_t>(Next());
        }
        rec.pInData = payload.empty() ? nullptr : payload.data();
        rec.nInLen = len;
        const uint32_t odd = Next() % 40;
        if (odd == 0 && len > 0) {
            rec.pInData = nullptr;  // refused by every coder
        } else if (odd == 1) {
            rec.nInLen = QZ_MAX_INPUT_LEN + 1 + Next() % 4;  // rejected, never read
        }
        return rec;
    }
};

// Feeds what the host took from one call to the reader and compares the
// packets it gives with the expected ones; returns what differs, or nothing.
std::string ReadCall(QZR_Reader* reader, const Bytes& taken,
                     const std::vector<ExpectedPacket>& expected, const QZ_FrameInfo& rec) {
    if (QZR_Feed(reader, taken.data(), taken.size()) != QZR_OK) {
        return "the reader refused the bytes";
    }
    std::string wrong;
    size_t got = 0;
    QZR_Packet p;
    QZR_Problem problem;
    int st;
    while ((st = QZR_Next(reader, &p, &problem)) != QZR_NEED_DATA) {
        if (!wrong.empty()) {
            continue;  // drain the piece
        }
        if (st == QZR_PROBLEM) {
            wrong = problem.message;
        } else if (got == expected.size()) {
            wrong = "a packet too many";
        } else {
            const ExpectedPacket& e = expected[got++];
            if (p.kind != e.kind) {
                wrong = "packet kind " + std::to_string(p.kind);
            } else if (!(Bytes(p.payload, p.payload + p.payloadSize) == e.payload)) {
                wrong = "payload of packet " + std::to_string(got - 1);
            } else if (p.kind == QZR_KIND_CHUNK && p.number != e.number) {
                wrong = "packet number " + std::to_string(p.number);
            } else if ((p.fields & QZR_HAS_TIME) && p.packedTime != qz::PackDateTime(rec)) {
                wrong = "frame time";
            }
        }
    }
    if (wrong.empty() && got != expected.size()) {
        wrong = std::to_string(expected.size() - got) + " packets missing";
    }
    return wrong;
}

struct ContractCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const ContractCase& c) {
        return os << c.name;
    }
    int32_t type;
};

const ContractCase kCases[] = {
    {"Tolv", QZ_STREAM_TOLV},
    {"New", QZ_STREAM_NEW},
    {"Sh", QZ_STREAM_SH},
};

class HostContract : public testing::TestWithParam<ContractCase> {};

// The host reads pOutData after its first call that reaches the coder and
// takes every later packet from there.
TEST_P(HostContract, PacketsAtTheAddressOfTheFirstCall) {
    const ContractCase& c = GetParam();
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Coder coder(c.type);
        QZR_Reader* reader = QZR_Create(c.type);  // the reader's formats are the stream types
        ASSERT_NE(reader, nullptr);
        FormatModel model(c.type);
        CallMaker maker{std::mt19937(seed)};
        const uint8_t hostValue = 0;

        const uint8_t* cached = nullptr;
        int coderCalls = 0;
        int moved = 0;
        int wrongCalls = 0;
        std::string firstWrong;
        size_t packets = 0;
        for (uint32_t call = 0; call < 1500; ++call) {
            Bytes payload;
            QZ_FrameInfo rec = maker.Make(payload, call);
            rec.pOutData = &hostValue;
            rec.nOutLen = 12345;
            const int32_t status = QZ_InputData(coder.get(), &rec);

            if (rec.nInLen > QZ_MAX_INPUT_LEN) {
                ASSERT_EQ(status, QZ_ERR_PARAM) << "call " << call;
                ASSERT_TRUE(rec.pOutData == &hostValue && rec.nOutLen == 12345) << "call " << call;
                continue;
            }
            ASSERT_EQ(status, QZ_OK) << "call " << call;
            if (rec.nMediaType != QZ_MEDIA_VIDEO && rec.nMediaType != QZ_MEDIA_AUDIO) {
                ASSERT_TRUE(rec.pOutData == &hostValue && rec.nOutLen == 0) << "call " << call;
                continue;
            }
            ++coderCalls;
            if (cached == nullptr) {
                cached = rec.pOutData;
                ASSERT_NE(cached, &hostValue);
            }
            moved += rec.pOutData != cached;

            const auto expected = model.Expect(rec);
            if (!expected) {
                ASSERT_EQ(rec.nOutLen, QZ_OUT_REFUSED) << "call " << call;
                continue;
            }
            // What the host takes: nOutLen bytes from the address it keeps.
            const Bytes taken(cached, cached + std::max(rec.nOutLen, 0));
            const std::string wrong =
                rec.nOutLen < 0 ? "refused" : ReadCall(reader, taken, *expected, rec);
            if (!wrong.empty() && wrongCalls++ == 0) {
                firstWrong = "call " + std::to_string(call) + ": " + wrong;
            }
            packets += expected->size();
        }
        EXPECT_EQ(moved, 0) << c.name << " moved on " << moved << " of " << coderCalls << " calls";
        EXPECT_EQ(wrongCalls, 0) << "wrong packets on " << wrongCalls << " calls, the first "
                                 << firstWrong;
        QZR_Packet p;
        QZR_Problem problem;
        EXPECT_EQ(QZR_End(reader), QZR_OK);
        EXPECT_EQ(QZR_Next(reader, &p, &problem), QZR_FINISHED)
            << "the stream ends inside a packet";
        EXPECT_GT(packets, 500u);
        QZR_Destroy(reader);
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, HostContract, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qztest
