// A stream is claimed only when a packet checks out with qzread's own parser
// (the one rule for what a packet is) and the packet after it is found where
// the first one's length says; then with the highest probability, because
// the stock H.264 typefinder also claims TOLV files (their payloads are
// Annex B) and decodebin would play them wrongly. The packets are looked for
// from the first byte on, through the probe window: a capture that starts
// mid-packet (a live feed joined, a file cut anywhere) is found by the first
// two packets in a row after its start, and qzdemux reads on from there.
#include "typefind.h"

#include <cstring>

#include "media/access_unit.h"
#include "media/stream_format.h"
#include "media_caps.h"
#include "parsers/parse.h"

namespace qzgst {

namespace {

using qzmedia::Format;

constexpr int kPacketsToConfirm = 3;
// How far into the stream the first packet is looked for: more than the
// largest frame a packet carries.
constexpr guint kProbeWindow = 1u << 20;

// What qzread's parser makes of the bytes at offset: a packet of `length`
// bytes, none (0), or -1 when the bytes that decide it cannot be peeked yet;
// headerChecked then says the candidate's header passed (its payload and
// trailer are beyond what can be seen).
struct Candidate {
    int64_t length = 0;
    bool headerChecked = false;
};

Candidate PacketAt(GstTypeFind* tf, qzmedia::Format format, uint64_t offset) {
    Candidate c;
    size_t want = 4;
    for (;;) {
        const uint8_t* p = gst_type_find_peek(tf, offset, static_cast<guint>(want));
        if (p == nullptr) {
            c.length = -1;
            return c;
        }
        QZR_Packet packet{};
        QZR_Problem problem{};
        const qzread::Outcome o =
            qzread::Parse(qzmedia::StreamTypeOf(format), p, want, false, offset, packet, problem);
        if (o.kind == qzread::Outcome::Packet) {
            c.length = packet.size;
            return c;
        }
        if (o.kind != qzread::Outcome::NeedMore || o.needed <= want) {
            return c;  // damaged, or no packet starts here
        }
        c.headerChecked = want > 4;
        want = o.needed;
    }
}

struct Chain {
    int packets = 0;                  // valid packets in a row from the start
    bool broken = false;              // the next one is not a packet
    uint64_t end = 0;                 // where the last valid one ends
    bool firstHeaderChecked = false;  // no packet yet, but the first one's header passed
};

Chain FollowChain(GstTypeFind* tf, qzmedia::Format format, uint64_t start = 0) {
    Chain c;
    c.end = start;
    while (c.packets < kPacketsToConfirm) {
        const Candidate candidate = PacketAt(tf, format, c.end);
        const int64_t len = candidate.length;
        if (len < 0) {
            c.firstHeaderChecked = c.packets == 0 && candidate.headerChecked;
            break;
        }
        if (len == 0) {
            c.broken = true;
            break;
        }
        ++c.packets;
        c.end += uint64_t(len);
    }
    return c;
}

// How sure a chain makes a format: two packets in a row, or a stream that
// is one whole packet, settle it; a lone first packet leaves it possible.
guint Probability(GstTypeFind* tf, qzmedia::Format format, const Chain& c) {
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
        return format == qzmedia::Format::Tolv ? GST_TYPE_FIND_NEARLY_CERTAIN
                                               : GST_TYPE_FIND_POSSIBLE;
    }
    if (format == qzmedia::Format::Tolv && c.firstHeaderChecked) {
        return GST_TYPE_FIND_NEARLY_CERTAIN;  // the trailer is beyond what can be seen yet
    }
    return 0;
}

// The format whose packets start at offset, and its chain; false when none
// starts there.
bool ChainAt(GstTypeFind* tf, const uint8_t* p, uint64_t offset, qzmedia::Format& format,
             Chain& chain) {
    if (std::memcmp(p, "TOLV", 4) == 0) {
        format = qzmedia::Format::Tolv;
        chain = FollowChain(tf, format, offset);
        return true;
    }
    if (!qzmedia::StartCodeAt(p) || p[3] < 0xF0) {
        return false;
    }
    // Audio (F0) starts packets in both New and Sh: the format whose
    // packets follow each other further wins, Sh on a tie.
    const Chain sh = FollowChain(tf, qzmedia::Format::Sh, offset);
    const Chain nw = FollowChain(tf, qzmedia::Format::New, offset);
    format = nw.packets > sh.packets ? qzmedia::Format::New : qzmedia::Format::Sh;
    chain = format == qzmedia::Format::New ? nw : sh;
    return true;
}

// As much of the probe window as can be seen: all of it in pull mode, what
// has arrived in push mode.
const uint8_t* PeekWindow(GstTypeFind* tf, guint& size) {
    const guint64 length = gst_type_find_get_length(tf);
    for (size = length != 0 && length < kProbeWindow ? static_cast<guint>(length) : kProbeWindow;
         size >= 4; size /= 4) {
        if (const uint8_t* p = gst_type_find_peek(tf, 0, size)) {
            return p;
        }
    }
    return nullptr;
}

void FindType(GstTypeFind* tf, gpointer) {
    const uint8_t* p = gst_type_find_peek(tf, 0, 4);
    if (p == nullptr) {
        return;
    }
    qzmedia::Format format;
    Chain chain;
    guint probability = 0;
    if (ChainAt(tf, p, 0, format, chain)) {
        probability = Probability(tf, format, chain);
    }
    if (probability == 0) {
        // Joined mid-way: two packets in a row further on, and nothing less.
        guint size = 0;
        const uint8_t* window = PeekWindow(tf, size);
        for (guint at = 1; window != nullptr && at + 4 <= size; ++at) {
            const uint8_t* q = window + at;
            if ((q[0] == 'T' || (q[0] == 0 && q[2] == 1)) && ChainAt(tf, q, at, format, chain) &&
                chain.packets >= 2) {
                probability = GST_TYPE_FIND_MAXIMUM;
                break;
            }
        }
    }
    if (probability > 0) {
        gst_type_find_suggest_simple(tf, probability, QZGST_STREAM_MEDIA_TYPE, "format",
                                     G_TYPE_STRING, qzmedia::FormatName(format), nullptr);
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
