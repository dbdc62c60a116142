// Fuzzes call sequences through the three exports: a coder of a fuzzer-chosen
// stream type, then many QZ_InputData calls with every record field chosen by
// the fuzzer, then destruction. Each call is checked against what the rules
// allow for its record, and every packet is read back with the packet reader.
//
// Each input creates its own coder, so a finding reproduces from its input
// alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qzstream.h"
#include "reader/packet_reader.h"

namespace {

using qztools::Format;
using qztools::PacketKind;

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

// Reads one output and checks it is exactly one packet carrying the payload.
qztools::Packet ReadOnePacket(Format format, const QZ_FrameInfo& rec, const uint8_t* payload) {
    qztools::PacketReader reader(format);
    const qztools::ReadResult r = reader.Read(rec.pOutData, static_cast<size_t>(rec.nOutLen));
    Check(r.ok() && r.packets.size() == 1, "output is not exactly one valid packet");
    const qztools::Packet& p = r.packets[0];
    Check(p.payloadSize == rec.nInLen, "payload length differs");
    Check(rec.nInLen == 0 || std::memcmp(rec.pOutData + p.payloadOffset, payload, rec.nInLen) == 0,
          "payload bytes differ");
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
    const Format format = streamType == QZ_STREAM_TOLV  ? Format::Tolv
                          : streamType == QZ_STREAM_NEW ? Format::New
                                                        : Format::Sh;

    TolvModel tolv;
    qztools::PacketReader shReader(Format::Sh);  // keeps the packet numbers across calls
    std::vector<uint8_t> shPending;              // Sh video bytes not yet out in packets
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

        if (format == Format::Tolv) {
            if (rec.pInData == nullptr || len == 0) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "TOLV accepted an empty input");
                continue;
            }
            const qztools::Packet p = ReadOnePacket(format, rec, rec.pInData);
            if (!video) {
                Check(p.kind == PacketKind::Audio && rec.nOutLen == static_cast<int32_t>(len + 36),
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
            Check(p.kind == (picture ? PacketKind::Picture
                             : key   ? PacketKind::Key
                                     : PacketKind::Predicted),
                  "TOLV packet kind");
            Check(rec.nOutLen == static_cast<int32_t>(len + (picture || key ? 40 : 32)),
                  "TOLV video length");
            Check(*p.clock == static_cast<uint16_t>(tolv.clock), "TOLV clock");
        } else if (format == Format::New) {
            const bool codeOk =
                rec.nEncodeType == 1 || rec.nEncodeType == 2 || rec.nEncodeType == 4;
            if (unreadable || (video && !codeOk) || (!video && len > 65535)) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "New accepted what it must refuse");
                continue;
            }
            const qztools::Packet p = ReadOnePacket(format, rec, rec.pInData);
            const uint32_t header = video && rec.nSubType == 0 ? 16 : 8;
            Check(rec.nOutLen == static_cast<int32_t>(len + header), "New length");
            Check(p.kind == (!video              ? PacketKind::Audio
                             : rec.nSubType == 0 ? PacketKind::Key
                                                 : PacketKind::Predicted),
                  "New packet kind");
        } else {
            if (unreadable || (!video && len > 65535)) {
                Check(rec.nOutLen == QZ_OUT_REFUSED, "Sh accepted what it must refuse");
                continue;
            }
            if (!video) {
                ReadOnePacket(format, rec, rec.pInData);
                Check(rec.nOutLen == static_cast<int32_t>(len + 16), "Sh audio length");
                continue;
            }
            if (len > 0) {
                shPending.insert(shPending.end(), rec.pInData, rec.pInData + len);
            }
            const size_t packets = shPending.size() / 1024;
            Check(rec.nOutLen == static_cast<int32_t>(packets * 1040), "Sh video length");
            const qztools::ReadResult r =
                shReader.Read(rec.pOutData, static_cast<size_t>(rec.nOutLen));
            Check(r.ok() && r.packets.size() == packets, "Sh video packets do not read back");
            for (size_t i = 0; i < packets; ++i) {
                const qztools::Packet& p = r.packets[i];
                Check(*p.number == shNextNumber++, "Sh packet number");
                Check(std::memcmp(rec.pOutData + p.payloadOffset, shPending.data() + i * 1024,
                                  1024) == 0,
                      "Sh chunk differs from the video stream");
            }
            shPending.erase(shPending.begin(),
                            shPending.begin() + static_cast<std::ptrdiff_t>(packets * 1024));
        }
    }
    QZ_DestroyObject(coder);
    return 0;
}
