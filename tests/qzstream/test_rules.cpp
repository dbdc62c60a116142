// The public rules (qzstream_rules.h) against the library: each refusal
// reason is met through QZ_InputData (its status and nOutLen) and through
// QZ_CheckFrame, which must name it; and what the header says a field is
// carried as is what qzread, which knows the formats from their description
// only, finds in the packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qzread.h"
#include "qzstream_rules.h"
#include "test_util.h"

namespace qztest {
namespace {

// No row in the table expects 777 as a packed length, so finding it afterwards shows that the call
// left nOutLen alone.
constexpr int32_t kHostLen = 777;  // nOutLen as the host left it

// One call and the answers both sides must give. Rows are filled by position, so a field added or
// moved here shifts the values in every row. The stream operator lets a failing test print the
// case name.
struct RefusalCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }
    int32_t streamType;
    uint32_t media;
    uint32_t encodeType;
    uint32_t len;        // nInLen
    // Null with nInLen 0 is an empty payload, while null with nInLen above 0 is a missing one.
    // TOLV refuses both, but for different reasons.
    bool nullPayload;    // pInData NULL whatever nInLen says
    bool nullRecord;     // QZ_InputData gets no record
    bool inputInOutput;  // pInData is a packet of the same coder
    // Where two rules apply, the rows also fix which one is named: New video with encoding 3 and a
    // null payload of length 8 expects the missing payload, not the unsupported encoding.
    int reason;          // what QZ_CheckFrame says
    // QZ_OK does not mean that a packet was made. A frame the coder refuses also returns QZ_OK,
    // and only nOutLen tells the two apart.
    int32_t status;      // what QZ_InputData returns
    // For a packed frame this is the payload plus what the format adds: 5 bytes of TOLV video give
    // 45 (40 more), 5 bytes of New video give 21 (16 more). Sh video can be accepted and still
    // give 0, because it waits for a full chunk.
    int32_t outLen;      // nOutLen afterwards
};

// Every way a call can end in QZ_ERR_PARAM or QZ_OUT_REFUSED, once per format
// where the format has it, and the neighbours that are packed.
const RefusalCase kRefusalCases[] = {
    // Status QZ_ERR_PARAM: the record and the coder are left untouched.
    {"NoCoderForStreamType99", 99, QZ_MEDIA_VIDEO, 4, 5, false, false, false, QZ_REFUSED_NO_CODER,
     QZ_ERR_PARAM, kHostLen},
    {"NoFrameTolv", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4, 5, false, true, false, QZ_REFUSED_NO_FRAME,
     QZ_ERR_PARAM, kHostLen},
    {"TooLongForLibraryNew", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 4, QZ_MAX_INPUT_LEN + 1, false, false,
     false, QZ_REFUSED_TOO_LONG_FOR_LIBRARY, QZ_ERR_PARAM, kHostLen},
    {"TooLongForLibraryShAudio", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 22, 0xFFFFFFFFu, false, false, false,
     QZ_REFUSED_TOO_LONG_FOR_LIBRARY, QZ_ERR_PARAM, kHostLen},
    {"InputInOutputTolv", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4, 8, false, false, true,
     QZ_REFUSED_INPUT_IN_OUTPUT, QZ_ERR_PARAM, kHostLen},
    {"InputInOutputSh", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 22, 8, false, false, true,
     QZ_REFUSED_INPUT_IN_OUTPUT, QZ_ERR_PARAM, kHostLen},
    // nOutLen QZ_OUT_REFUSED: the coder refused the frame.
    {"EmptyPayloadTolvVideo", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4, 0, false, false, false,
     QZ_REFUSED_EMPTY_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"EmptyPayloadTolvAudio", QZ_STREAM_TOLV, QZ_MEDIA_AUDIO, 14, 0, true, false, false,
     QZ_REFUSED_EMPTY_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"MissingPayloadTolv", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4, 8, true, false, false,
     QZ_REFUSED_MISSING_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"MissingPayloadNewVideo", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 3, 8, true, false, false,
     QZ_REFUSED_MISSING_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"MissingPayloadNewAudio", QZ_STREAM_NEW, QZ_MEDIA_AUDIO, 7, 8, true, false, false,
     QZ_REFUSED_MISSING_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"MissingPayloadShVideo", QZ_STREAM_SH, QZ_MEDIA_VIDEO, 4, 8, true, false, false,
     QZ_REFUSED_MISSING_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"MissingPayloadShAudio", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 22, 8, true, false, false,
     QZ_REFUSED_MISSING_PAYLOAD, QZ_OK, QZ_OUT_REFUSED},
    {"UnsupportedEncodingNew0", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 0, 5, false, false, false,
     QZ_REFUSED_UNSUPPORTED_ENCODING, QZ_OK, QZ_OUT_REFUSED},
    {"UnsupportedEncodingNew3", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 3, 5, false, false, false,
     QZ_REFUSED_UNSUPPORTED_ENCODING, QZ_OK, QZ_OUT_REFUSED},
    {"UnsupportedEncodingNew5", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 5, 5, false, false, false,
     QZ_REFUSED_UNSUPPORTED_ENCODING, QZ_OK, QZ_OUT_REFUSED},
    {"UnsupportedEncodingNew260", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 0x104, 5, false, false, false,
     QZ_REFUSED_UNSUPPORTED_ENCODING, QZ_OK, QZ_OUT_REFUSED},
    {"TooLongForFormatNewAudio", QZ_STREAM_NEW, QZ_MEDIA_AUDIO, 7, 65536, false, false, false,
     QZ_REFUSED_TOO_LONG_FOR_FORMAT, QZ_OK, QZ_OUT_REFUSED},
    {"TooLongForFormatShAudio70000", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 22, 70000, false, false, false,
     QZ_REFUSED_TOO_LONG_FOR_FORMAT, QZ_OK, QZ_OUT_REFUSED},
    // Accepted neighbours: the edges of each rule.
    {"LargestInputTolv", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4, QZ_MAX_INPUT_LEN, false, false, false,
     QZ_ACCEPTED, QZ_OK, QZ_MAX_INPUT_LEN + 40},
    {"LongestAudioNew", QZ_STREAM_NEW, QZ_MEDIA_AUDIO, 7, 65535, false, false, false, QZ_ACCEPTED,
     QZ_OK, 65535 + 8},
    {"EncodingOneNew", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 1, 5, false, false, false, QZ_ACCEPTED, QZ_OK,
     21},
    {"EncodingThreeTolv", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 3, 5, false, false, false, QZ_ACCEPTED,
     QZ_OK, 45},
    {"EmptyNewVideo", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 4, 0, true, false, false, QZ_ACCEPTED, QZ_OK,
     16},
    {"EmptyShAudio", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 22, 0, true, false, false, QZ_ACCEPTED, QZ_OK,
     16},
    {"EmptyShVideoFillsNothing", QZ_STREAM_SH, QZ_MEDIA_VIDEO, 4, 0, true, false, false,
     QZ_ACCEPTED, QZ_OK, 0},
    {"UnknownMediaMissingPayload", QZ_STREAM_TOLV, 3, 4, 8, true, false, false, QZ_ACCEPTED, QZ_OK,
     0},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Asks the header first and the library second about the same record. The header's answer has to
// come from the arguments alone, so it is taken before QZ_InputData can change the record.
TEST_P(Refusal, LibraryAndHeaderGiveTheSameAnswer) {
    const RefusalCase& c = GetParam();
    QZ_Coder* coder = nullptr;
    // An unsupported type also returns QZ_OK and leaves the handle null. The row for type 99
    // therefore gets past this line and hands a null coder to QZ_InputData.
    ASSERT_EQ(QZ_CreateObject(0, c.streamType, &coder), QZ_OK);
    const Bytes payload = Counting(c.len <= QZ_MAX_INPUT_LEN ? c.len : 16);
    const Frame frame = {.media = c.media, .encodeType = c.encodeType, .rate = 25, .width = 352};
    QZ_FrameInfo rec = Record(frame);
    rec.nInLen = c.len;
    rec.pInData = c.nullPayload ? nullptr : payload.data();

    // Stays null unless the row feeds a packet back, so in the other rows QZ_CheckFrame has no
    // output buffer to compare the input with.
    const uint8_t* coderOutput = nullptr;
    if (c.inputInOutput) {
        // A packet of this coder, fed back as the next input.
        QZ_FrameInfo first = rec;
        // The priming call works on a copy, so rec keeps its own length and output fields. Its
        // 2048 bytes make a packet much longer than the 8 bytes fed back later.
        first.nInLen = 2048;
        const Bytes big = Counting(2048);
        first.pInData = big.data();
        ASSERT_EQ(QZ_InputData(coder, &first), QZ_OK);
        // A packet of at least 9 bytes is needed: the input below starts at byte 1 and is 8 long,
        // so it covers bytes 1 to 8.
        ASSERT_GT(first.nOutLen, 8);
        coderOutput = first.pOutData;
        // Starting one byte in shows that overlap is what counts, not equality with the buffer's
        // start.
        rec.pInData = coderOutput + 1;
    }
    EXPECT_EQ(QZ_CheckFrame(c.streamType, c.nullRecord ? nullptr : &rec, coderOutput), c.reason)
        << QZ_RefusalName(QZ_CheckFrame(c.streamType, c.nullRecord ? nullptr : &rec, coderOutput));

    // Only the address of hostOut matters. It marks pOutData as untouched until a coder replaces
    // it with its own buffer.
    const uint8_t hostOut = 0;
    rec.pOutData = &hostOut;
    rec.nOutLen = kHostLen;
    EXPECT_EQ(QZ_InputData(coder, c.nullRecord ? nullptr : &rec), c.status);
    EXPECT_EQ(rec.nOutLen, c.outLen);
    // The coder was called exactly when the export let the frame through.
    const bool coderCalled =
        c.status == QZ_OK && (c.media == QZ_MEDIA_VIDEO || c.media == QZ_MEDIA_AUDIO);
    // A coder that refuses a frame still sets pOutData, so refused rows count as called. Media
    // type 3 returns QZ_OK but reaches no coder, and the host's pointer stays.
    EXPECT_EQ(rec.pOutData != &hostOut, coderCalled);
    // The handle is null in the row for type 99, so this call relies on QZ_DestroyObject accepting
    // null.
    QZ_DestroyObject(coder);
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Reasons, Refusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// QZ_StreamTypeSupported says which types QZ_CreateObject gives a coder for.
TEST(StreamType, SupportedExactlyWhereACoderIsBuilt) {
    for (int32_t type = -10; type <= 20; ++type) {
        QZ_Coder* coder = nullptr;
        ASSERT_EQ(QZ_CreateObject(0, type, &coder), QZ_OK);
        // QZ_CreateObject returns QZ_OK for unsupported types too, so the handle is the only sign
        // that a coder was built.
        EXPECT_EQ(QZ_StreamTypeSupported(type) != 0, coder != nullptr) << type;
        QZ_DestroyObject(coder);
    }
}

// Every code has its own name and message; other values have the fallback.
TEST(RefusalWords, EveryReasonIsNamedOnce) {
    std::vector<std::string> names, messages;
    // The loop relies on the reason codes being consecutive, with QZ_ACCEPTED first and
    // QZ_REFUSED_TOO_LONG_FOR_FORMAT last. A reason added after the last one needs this bound and
    // the check past the end moved.
    for (int reason = QZ_ACCEPTED; reason <= QZ_REFUSED_TOO_LONG_FOR_FORMAT; ++reason) {
        const std::string name = QZ_RefusalName(reason);
        const std::string message = QZ_RefusalMessage(reason);
        EXPECT_NE(name, "?") << reason;
        EXPECT_NE(message, "unknown reason") << reason;
        // The search runs before the name is stored, so a hit means that an earlier code already
        // uses it.
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 0) << message;
        names.push_back(name);
        messages.push_back(message);
    }
    // Values just below and just above the range must get the fallback, not a neighbour's name.
    EXPECT_STREQ(QZ_RefusalName(-1), "?");
    EXPECT_STREQ(QZ_RefusalName(QZ_REFUSED_TOO_LONG_FOR_FORMAT + 1), "?");
    EXPECT_STREQ(QZ_RefusalMessage(99), "unknown reason");
}

// What a frame's fields are carried as: the header's answer against what the
// reader finds in the packet.
struct CarriedCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const CarriedCase& c) { return os << c.name; }
    int32_t streamType;
    uint32_t media;
    uint16_t width, height;
    uint8_t rate;
    uint16_t sampleRate;
    // A format may carry less than the frame says. TOLV width 4000 comes back as 1952, which is
    // 4000 - 2048, and 330 as 328, the multiple of 8 below it. New frame rate 60 comes back as 28,
    // which is 60 - 32.
    uint32_t carriedWidth, carriedHeight, carriedRate, carriedSampleRate;  // what the header says
};

// Audio rows leave the size and frame rate at 0 and video rows leave the sample rate at 0, since
// the test does not look at them for that media type.
const CarriedCase kCarriedCases[] = {
    {"Tolv704x576", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 704, 576, 25, 0, 704, 576, 25, 0},
    {"TolvWidth4000", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 4000, 2160, 30, 0, 1952, 112, 30, 0},
    {"TolvOddSizeRate200", QZ_STREAM_TOLV, QZ_MEDIA_VIDEO, 330, 186, 200, 0, 328, 184, 200, 0},
    {"New1920x1080Rate60", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 1920, 1080, 60, 0, 1920, 1080, 28, 0},
    {"NewWidth2048", QZ_STREAM_NEW, QZ_MEDIA_VIDEO, 2048, 2047, 31, 0, 0, 2040, 31, 0},
    {"Sh1920x1080", QZ_STREAM_SH, QZ_MEDIA_VIDEO, 1920, 1080, 30, 0, 896, 1072, 30, 0},
    {"ShRate32", QZ_STREAM_SH, QZ_MEDIA_VIDEO, 352, 288, 32, 0, 352, 288, 0, 0},
    {"TolvAudio8000", QZ_STREAM_TOLV, QZ_MEDIA_AUDIO, 0, 0, 0, 8000, 0, 0, 0, 8000},
    {"TolvAudio12345", QZ_STREAM_TOLV, QZ_MEDIA_AUDIO, 0, 0, 0, 12345, 0, 0, 0, 0},
    {"NewAudio44100", QZ_STREAM_NEW, QZ_MEDIA_AUDIO, 0, 0, 0, 44100, 0, 0, 0, 44100},
    {"ShAudio1", QZ_STREAM_SH, QZ_MEDIA_AUDIO, 0, 0, 0, 1, 0, 0, 0, 0},
};

class Carried : public testing::TestWithParam<CarriedCase> {};

// Header and packet are each compared with the table rather than with each other, so a mistake
// shared by both still fails.
TEST_P(Carried, HeaderSaysWhatTheReaderFinds) {
    const CarriedCase& c = GetParam();
    const bool video = c.media == QZ_MEDIA_VIDEO;
    if (video) {
        EXPECT_EQ(QZ_CarriedWidth(c.streamType, c.width), c.carriedWidth);
        EXPECT_EQ(QZ_CarriedHeight(c.streamType, c.height), c.carriedHeight);
        EXPECT_EQ(QZ_CarriedFrameRate(c.streamType, c.rate), c.carriedRate);
    } else {
        EXPECT_EQ(QZ_CarriedSampleRate(c.streamType, c.sampleRate), c.carriedSampleRate);
    }

    // The coder is new for each row, so no earlier video bytes are waiting and the first packet
    // belongs to this frame. Encoding 4 is used for video because New refuses some other codes.
    Coder coder(c.streamType);
    // One Sh chunk's worth, so a video packet comes out at once.
    const Frame frame = {.media = c.media,
                         .encodeType = video ? 4u : 7u,
                         .rate = c.rate,
                         .width = c.width,
                         .height = c.height,
                         .sampleRate = c.sampleRate,
                         .payload = Counting(1024)};
    const Bytes packet = coder.Pack(frame);
    ASSERT_FALSE(packet.empty());

    QZR_Reader* reader = nullptr;
    // The stream type doubles as the reader's format number.
    ASSERT_EQ(QZR_CreateReader(c.streamType, QZR_VERSION_NUMBER, &reader), QZR_OK);
    ASSERT_EQ(QZR_Feed(reader, packet.data(), packet.size()), QZR_OK);
    QZR_Packet p;
    QZR_Problem problem;
    ASSERT_EQ(QZR_Next(reader, &p, &problem), QZR_PACKET) << problem.message;
    if (video) {
        // The field bit is asserted first, because a width or height means something only when the
        // packet carries a size.
        ASSERT_NE(p.fields & QZR_HAS_SIZE, 0u);
        EXPECT_EQ(p.width, c.carriedWidth);
        EXPECT_EQ(p.height, c.carriedHeight);
        ASSERT_NE(p.fields & QZR_HAS_FRAME_RATE, 0u);
        EXPECT_EQ(p.frameRate, c.carriedRate);
    } else {
        ASSERT_NE(p.fields & QZR_HAS_RATE_CODE, 0u);
        // The packet holds a code, not hertz, so it is translated before comparing. A rate the
        // format has no code for, such as 12345 in TOLV, is expected as 0.
        EXPECT_EQ(QZR_SampleRateHz(p.rateCode), c.carriedSampleRate);
    }
    QZR_Destroy(reader);
}

INSTANTIATE_TEST_SUITE_P(Fields, Carried, testing::ValuesIn(kCarriedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// None of these types has a coder, and each function must answer 0 instead of passing the value
// through.
TEST(Carried, UnknownStreamTypeCarriesNothing) {
    EXPECT_EQ(QZ_CarriedWidth(99, 704), 0u);
    EXPECT_EQ(QZ_CarriedHeight(0, 576), 0u);
    EXPECT_EQ(QZ_CarriedFrameRate(-1, 25), 0u);
    EXPECT_EQ(QZ_CarriedSampleRate(9, 8000), 0u);
}

}  // namespace
}  // namespace qztest
