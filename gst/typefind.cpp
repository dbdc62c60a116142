// A stream is claimed only when its first packet checks out (TOLV's magic
// and header checksum, New and Sh start codes, types and lengths) and the
// packet after it is found where the first one's length says; then with the
// highest probability, because the stock H.264 typefinder also claims TOLV
// files (their payloads are Annex B) and decodebin would play them wrongly.
#include "typefind.h"

#include <cstring>

#include "annexb.h"
#include "common/stream_format.h"
#include "media_caps.h"
#include "qzstream.h"

namespace qzgst {

namespace {

using qztools::Format;

constexpr uint32_t kMaxPayload = QZ_MAX_INPUT_LEN;  // the most one input can carry
constexpr int kPacketsToConfirm = 3;

uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

uint32_t Le32(const uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}

// The total length of the TOLV packet whose 24-byte header is at p, or 0.
uint32_t TolvPacket(const uint8_t* p) {
    if (std::memcmp(p, "TOLV", 4) != 0) {
        return 0;
    }
    uint32_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum += p[i];
    }
    uint32_t ext;
    switch (p[4]) {
        case 0xFD:
        case 0xFB: ext = 8; break;
        case 0xFC: ext = 0; break;
        case 0xF0: ext = 4; break;
        default: return 0;
    }
    const bool audio = p[4] == 0xF0;
    const uint32_t total = Le32(p + 12);
    const bool fixed = p[6] == (audio ? 0xFF : 0x00) && p[7] == 0xFF && (!audio || p[5] == 0);
    if ((sum & 0xFF) != p[23] || !fixed || p[22] != ext || total < 32 + ext ||
        total - 32 - ext > kMaxPayload) {
        return 0;
    }
    return total;
}

// The length of the packet of the format starting at offset, 0 when none
// starts there, and -1 when its header cannot be peeked.
int64_t PacketAt(GstTypeFind* tf, Format format, uint64_t offset) {
    if (format == Format::Tolv) {
        const uint8_t* h = gst_type_find_peek(tf, offset, 24);
        return h == nullptr ? -1 : TolvPacket(h);
    }
    const uint8_t* p = gst_type_find_peek(tf, offset, 8);
    if (p == nullptr) {
        return -1;
    }
    if (!StartCodeAt(p)) {
        return 0;
    }
    if (format == Format::Sh) {
        if (p[3] != 0xF2 && p[3] != 0xF0) {
            return 0;
        }
        const uint8_t* h = gst_type_find_peek(tf, offset, 16);
        if (h == nullptr) {
            return -1;
        }
        if (p[3] == 0xF2) {
            return h[4] == 0 && (Le16(h + 6) & 7) == 0
                       ? static_cast<int64_t>(qztools::kShVideoPacketSize)
                       : 0;
        }
        for (int i = 8; i < 16; ++i) {
            if (h[i] != 0) {
                return 0;
            }
        }
        return 16 + int64_t{Le16(h + 6)};
    }
    switch (p[3]) {
        case 0xF0: return 8 + int64_t{Le16(p + 6)};
        case 0xFC:
        case 0xFA: {
            const uint32_t len = Le32(p + 4);
            return len > kMaxPayload ? 0 : 8 + int64_t{len};
        }
        case 0xFD:
        case 0xFB: {
            const uint8_t* h = gst_type_find_peek(tf, offset, 16);
            if (h == nullptr) {
                return -1;
            }
            const uint32_t len = Le32(h + 12);
            return h[4] > (p[3] == 0xFD ? 1 : 0) || len > kMaxPayload ? 0 : 16 + int64_t{len};
        }
        default: return 0;
    }
}

struct Chain {
    int packets = 0;      // valid packets in a row from the start
    bool broken = false;  // the next one is not a packet
    uint64_t end = 0;     // where the last valid one ends
};

Chain FollowChain(GstTypeFind* tf, Format format) {
    Chain c;
    while (c.packets < kPacketsToConfirm) {
        const int64_t len = PacketAt(tf, format, c.end);
        if (len < 0) {
            break;
        }
        if (len == 0) {
            c.broken = true;
            break;
        }
        if (format == Format::Tolv) {
            // The trailer repeats the length: a packet is whole only with it.
            const uint8_t* t = gst_type_find_peek(tf, c.end + uint64_t(len) - 8, 8);
            if (t == nullptr) {
                break;
            }
            if (std::memcmp(t, "tolv", 4) != 0 || Le32(t + 4) != uint64_t(len)) {
                c.broken = true;
                break;
            }
        }
        ++c.packets;
        c.end += uint64_t(len);
    }
    return c;
}

// How sure a chain makes a format: two packets in a row, or a stream that
// is one whole packet, settle it; a lone first packet leaves it possible.
guint Probability(GstTypeFind* tf, Format format, const Chain& c) {
    if (c.packets >= 2) {
        return GST_TYPE_FIND_MAXIMUM;
    }
    if (c.packets == 1) {
        const guint64 length = gst_type_find_get_length(tf);
        if (length != 0 && length == c.end) {
            return GST_TYPE_FIND_MAXIMUM;
        }
        if (c.broken) {
            return 0;
        }
        // A checked TOLV header is strong evidence; a start code less so.
        return format == Format::Tolv ? GST_TYPE_FIND_NEARLY_CERTAIN : GST_TYPE_FIND_POSSIBLE;
    }
    if (format == Format::Tolv && !c.broken) {
        const uint8_t* p = gst_type_find_peek(tf, 0, 24);
        if (p != nullptr && TolvPacket(p) != 0) {
            return GST_TYPE_FIND_NEARLY_CERTAIN;  // the trailer is beyond what can be seen yet
        }
    }
    return 0;
}

void FindType(GstTypeFind* tf, gpointer) {
    const uint8_t* p = gst_type_find_peek(tf, 0, 4);
    if (p == nullptr) {
        return;
    }
    Format format;
    guint probability = 0;
    if (std::memcmp(p, "TOLV", 4) == 0) {
        format = Format::Tolv;
        probability = Probability(tf, format, FollowChain(tf, format));
    } else if (StartCodeAt(p)) {
        // Audio (F0) starts packets in both New and Sh: the format whose
        // packets follow each other further wins, Sh on a tie.
        const Chain sh = FollowChain(tf, Format::Sh);
        const Chain nw = FollowChain(tf, Format::New);
        format = nw.packets > sh.packets ? Format::New : Format::Sh;
        probability = Probability(tf, format, format == Format::New ? nw : sh);
    } else {
        return;
    }
    if (probability > 0) {
        gst_type_find_suggest_simple(tf, probability, QZGST_STREAM_MEDIA_TYPE, "format",
                                     G_TYPE_STRING, qztools::FormatName(format), nullptr);
    }
}

}  // namespace

gboolean RegisterTypeFinder(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_from_string(QZGST_STREAM_MEDIA_TYPE
                                         ", format=(string)tolv; " QZGST_STREAM_MEDIA_TYPE
                                         ", format=(string)new; " QZGST_STREAM_MEDIA_TYPE
                                         ", format=(string)sh");
    // Above the stock typefinders of rank primary, so it is asked first.
    const gboolean ok =
        gst_type_find_register(plugin, QZGST_STREAM_MEDIA_TYPE, GST_RANK_PRIMARY + 1, FindType,
                               "tolv,new,sh", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return ok;
}

}  // namespace qzgst
