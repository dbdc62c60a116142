// Fuzzes call sequences through the three exports: a coder of a fuzzer-chosen
// stream type, then many QZ_InputData calls with every record field chosen by
// the fuzzer, then destruction. Each call is checked against what the rules
// allow for its record, and every output is read back with qzread: one reader
// takes all the outputs of the coder as the one stream they are.
//
// Each input creates its own coder, so a finding reproduces from its input
// alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qzread.h"
#include "qzstream.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// What a TOLV coder remembers between calls.
struct TolvModel {
    uint32_t clock = 0;
    int32_t rate = 25;
};

// Feeds one output to the reader and returns the packets it gives; every
// output must end on a packet boundary and hold no problem.
std::vector<QZR_Packet> ReadOutput(QZR_Reader* reader, const QZ_FrameInfo& rec) {
    std::vector<QZR_Packet> packets;
    Check(QZR_Feed(reader, rec.pOutData, static_cast<size_t>(rec.nOutLen)) == QZR_OK,
          "reader refused the output");
    QZR_Packet p;
    QZR_Problem pr;
    int st;
    while ((st = QZR_Next(reader, &p, &pr)) == QZR_PACKET) {
        packets.push_back(p);
    }
    if (st == QZR_PROBLEM) {
        std::fprintf(stderr, "reader: offset %llu: %s\n",
                     static_cast<unsigned long long>(pr.offset), pr.message);
    }
    Check(st == QZR_NEED_DATA, "output does not read back without problems");
    Check(!packets.empty() || rec.nOutLen == 0, "output gave no packet");
    Check(packets.empty() ||
              packets.back().payload + packets.back().payloadSize <= rec.pOutData + rec.nOutLen,
          "packet not inside the output");
    return packets;
}

// Reads one output and checks it is exactly one packet carrying the payload,
// handed out in place (the output was one whole piece).
QZR_Packet ReadOnePacket(QZR_Reader* reader, const QZ_FrameInfo& rec, const uint8_t* payload) {
    const int32_t trailer = rec.nOutLen >= 4 && std::memcmp(rec.pOutData, "TOLV", 4) == 0 ? 8 : 0;
    const std::vector<QZR_Packet> packets = ReadOutput(reader, rec);
    Check(packets.size() == 1, "output is not exactly one packet");
    const QZR_Packet& p = packets[0];
    Check(p.payloadSize == rec.nInLen, "payload length differs");
    Check(rec.nInLen == 0 || std::memcmp(p.payload, payload, rec.nInLen) == 0,
          "payload bytes differ");
    Check(p.payload + p.payloadSize == rec.pOutData + rec.nOutLen - trailer,
          "payload not in place in the output");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const int32_t pick = fdp.ConsumeIntegralInRange<int32_t>(0, 3);
    const int32_t streamType = pick == 0   ? QZ_STREAM_TOLV
                               : pick == 1 ? QZ_STREAM_NEW
                               : pick == 2 ? QZ_STREAM_SH
                                           : fdp.ConsumeIntegral<int32_t>();
    QZ_Coder* coder = reinterpret_cast<QZ_Coder*>(&fdp);  // the host's value, to be replaced
    Check(QZ_CreateObject(fdp.ConsumeIntegral<uint32_t>(), streamType, &coder) == QZ_OK,
          "create failed");
    const bool supported =
        streamType == QZ_STREAM_TOLV || streamType == QZ_STREAM_NEW || streamType == QZ_STREAM_SH;
    Check((coder != nullptr) == supported, "handle does not match the stream type");
    if (coder == nullptr) {
        return 0;
    }
    // The reader's format codes are the stream types; it keeps the Sh packet
    // numbers across calls.
    QZR_Reader* reader = QZR_Create(streamType);
    Check(reader != nullptr, "no reader");

    TolvModel tolv;
    std::vector<uint8_t> shPending;  // Sh video bytes not yet out in packets
    uint32_t shNextNumber = 1;

    const uint8_t kHostOut = 0;
    for (int call = 0; call < 64 && fdp.remaining_bytes() > 0; ++call) {
        QZ_FrameInfo rec;
        std::memset(&rec, 0, sizeof rec);
        const uint8_t mediaPick = fdp.ConsumeIntegral<uint8_t>();
        rec.nMediaType = mediaPick < 120   ? QZ_MEDIA_VIDEO
                         : mediaPick < 240 ? QZ_MEDIA_AUDIO
                                           : fdp.ConsumeIntegral<uint32_t>();
        rec.nSubType = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 2)
                                         : fdp.ConsumeIntegral<uint32_t>();
        rec.nReserved0 = fdp.ConsumeIntegral<uint32_t>();
        rec.nEncodeType = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 27)
                                            : fdp.ConsumeIntegral<uint32_t>();
        rec.nFrameSeq = fdp.ConsumeIntegral<uint32_t>();
        rec.nVideoAttr = fdp.ConsumeIntegral<uint32_t>();
        rec.nFrameRate = fdp.ConsumeIntegral<uint8_t>();
        rec.nReserved1 = fdp.ConsumeIntegral<uint8_t>();
        rec.nWidth = fdp.ConsumeIntegral<uint16_t>();
        rec.nHeight = fdp.ConsumeIntegral<uint16_t>();
        rec.nSampleRate = fdp.ConsumeBool() ? 8000 : fdp.ConsumeIntegral<uint16_t>();
        rec.nReserved2 = fdp.ConsumeIntegral<uint8_t>();
        rec.nAudioAttr = fdp.ConsumeIntegral<uint8_t>();
        rec.nYear = fdp.ConsumeIntegral<uint16_t>();
        rec.nMonth = fdp.ConsumeIntegral<uint16_t>();
        rec.nDay = fdp.ConsumeIntegral<uint16_t>();
        rec.nHour = fdp.ConsumeIntegral<uint16_t>();
        rec.nMinute = fdp.ConsumeIntegral<uint16_t>();
        rec.nSecond = fdp.ConsumeIntegral<uint16_t>();

        // Mostly frame-sized lengths; now and then the edges of the limit.
        uint32_t len;
        switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: len = 0; break;
            case 1: len = fdp.ConsumeIntegralInRange<uint32_t>(65530, 70000); break;
            case 2:
                len = fdp.ConsumeIntegralInRange<uint32_t>(QZ_MAX_INPUT_LEN - 2,
                                                           QZ_MAX_INPUT_LEN + 2);
                break;
            case 3: len = fdp.ConsumeIntegral<uint32_t>(); break;
            default: len = fdp.ConsumeIntegralInRange<uint32_t>(0, 3000); break;
        }
        const bool nullPayload = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
        // The payload is its own allocation of exactly len bytes, so a read
        // past it is caught; a length beyond the limit gets a small buffer,
        // which the library must not read at all.
        const size_t allocated = len <= QZ_MAX_INPUT_LEN ? len : 16;
        std::unique_ptr<uint8_t[]> payload(new uint8_t[allocated]);  // zero bytes too
        const std::vector<uint8_t> given = fdp.ConsumeBytes<uint8_t>(allocated);
        for (size_t i = 0; i < allocated; ++i) {
            payload[i] = i < given.size()
                             ? given[i]
                             : static_cast<uint8_t>(i * 31 + static_cast<size_t>(call));
        }
        rec.pInData = nullPayload ? nullptr : payload.get();
        rec.nInLen = len;
        rec.pOutData = &kHostOut;
        rec.nOutLen = 12345;

        const int32_t status = QZ_InputData(coder, &rec);
        if (len > QZ_MAX_INPUT_LEN) {
            Check(status == QZ_ERR_PARAM, "over-long input accepted");
            Check(rec.pOutData == &kHostOut && rec.nOutLen == 12345, "rejected call wrote record");
            continue;
        }
        Check(status == QZ_OK, "status not OK");
        const bool video = rec.nMediaType == QZ_MEDIA_VIDEO;
        if (!video && rec.nMediaType != QZ_MEDIA_AUDIO) {
            Check(rec.nOutLen == 0 && rec.pOutData == &kHostOut, "unknown media produced output");
            continue;
        }
        Check(rec.pOutData != &kHostOut && rec.pOutData != nullptr, "pOutData not set");
        const bool unreadable = rec.pInData == nullptr && len > 0;

        if (streamType == QZ_STREAM_TOLV) {
            if (rec.pInData == nullptr || len == 0) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "TOLV accepted an empty input");
                continue;
            }
            const QZR_Packet p = ReadOnePacket(reader, rec, rec.pInData);
            if (!video) {
                Check(p.kind == QZR_KIND_AUDIO && rec.nOutLen == static_cast<int32_t>(len + 36),
                      "TOLV audio packet");
                continue;
            }
            const bool picture = rec.nEncodeType == 3;
            const bool key = !picture && rec.nSubType == 0;
            if (picture || key) {
                tolv.rate = rec.nFrameRate != 0 ? rec.nFrameRate : 25;
                if (key && rec.nWidth > 500) {
                    tolv.rate = 50;
                }
            }
            tolv.clock += static_cast<uint32_t>(1000 / tolv.rate);
            Check(p.kind == (picture ? QZR_KIND_PICTURE
                             : key   ? QZR_KIND_KEY
                                     : QZR_KIND_PREDICTED),
                  "TOLV packet kind");
            Check(rec.nOutLen == static_cast<int32_t>(len + (picture || key ? 40 : 32)),
                  "TOLV video length");
            Check(p.clock == static_cast<uint16_t>(tolv.clock), "TOLV clock");
        } else if (streamType == QZ_STREAM_NEW) {
            const bool codeOk =
                rec.nEncodeType == 1 || rec.nEncodeType == 2 || rec.nEncodeType == 4;
            if (unreadable || (video && !codeOk) || (!video && len > 65535)) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "New accepted what it must refuse");
                continue;
            }
            const QZR_Packet p = ReadOnePacket(reader, rec, rec.pInData);
            const uint32_t header = video && rec.nSubType == 0 ? 16 : 8;
            Check(rec.nOutLen == static_cast<int32_t>(len + header), "New length");
            Check(p.kind == (!video              ? QZR_KIND_AUDIO
                             : rec.nSubType == 0 ? QZR_KIND_KEY
                                                 : QZR_KIND_PREDICTED),
                  "New packet kind");
        } else {
            if (unreadable || (!video && len > 65535)) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "Sh accepted what it must refuse");
                continue;
            }
            if (!video) {
                ReadOnePacket(reader, rec, rec.pInData);
                Check(rec.nOutLen == static_cast<int32_t>(len + 16), "Sh audio length");
                continue;
            }
            if (len > 0) {
                shPending.insert(shPending.end(), rec.pInData, rec.pInData + len);
            }
            const size_t packets = shPending.size() / 1024;
            Check(rec.nOutLen == static_cast<int32_t>(packets * 1040), "Sh video length");
            const std::vector<QZR_Packet> r = ReadOutput(reader, rec);
            Check(r.size() == packets, "Sh video packets do not read back");
            for (size_t i = 0; i < packets; ++i) {
                const QZR_Packet& p = r[i];
                Check(p.kind == QZR_KIND_CHUNK && p.number == shNextNumber++, "Sh packet number");
                Check(p.payloadSize == 1024 &&
                          std::memcmp(p.payload, shPending.data() + i * 1024, 1024) == 0,
                      "Sh chunk differs from the video stream");
            }
            shPending.erase(shPending.begin(),
                            shPending.begin() + static_cast<std::ptrdiff_t>(packets * 1024));
        }
    }
    QZ_DestroyObject(coder);
    // Every output was whole: the end leaves nothing cut short.
    QZR_Packet p;
    QZR_Problem pr;
    Check(QZR_End(reader) == QZR_OK && QZR_Next(reader, &p, &pr) == QZR_FINISHED,
          "the outputs end inside a packet");
    QZR_Destroy(reader);
    return 0;
}
