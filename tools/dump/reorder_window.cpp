// The presentation order of B-frames (reorder_window.h).
#include "dump/reorder_window.h"

#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace qztools {
namespace {

// Orders frames within an epoch: by picture order count, then decode order.
bool Before(int64_t aDecode, int aPoc, int64_t bDecode, int bPoc) {
    return aPoc < bPoc || (aPoc == bPoc && aDecode < bDecode);
}

}  // namespace

ReorderWindow::~ReorderWindow() {
    for (Frame& f : m_window) {
        av_packet_free(&f.packet);
    }
}

void ReorderWindow::Push(AVPacket* packet, bool key, int poc) {
    Frame f;
    f.packet = packet;
    f.poc = poc;
    if (m_decodeIndex != 0 && key && f.poc == 0) {
        m_epochBase += m_epochFrames;  // an IDR picture restarts the order count
        m_epochFrames = 0;
        ++m_epoch;
    }
    f.epoch = m_epoch;
    f.epochBase = m_epochBase;
    f.decodeIndex = m_decodeIndex++;
    ++m_epochFrames;
    m_window.push_back(f);
}

AVPacket* ReorderWindow::Pop() {
    Frame f = m_window.front();
    m_window.pop_front();
    // Frames of its epoch presented before it: the earlier ones (all but
    // those still among the recent ones that come after it) and the later
    // ones in the window that come before it.
    int64_t earlierAfter = 0;
    for (const auto& [epoch, decode, poc] : m_recent) {
        if (epoch == f.epoch && !Before(decode, poc, f.decodeIndex, f.poc)) {
            ++earlierAfter;
        }
    }
    int64_t laterBefore = 0;
    for (const Frame& g : m_window) {
        if (g.epoch == f.epoch && Before(g.decodeIndex, g.poc, f.decodeIndex, f.poc)) {
            ++laterBefore;
        }
    }
    if (f.epoch != m_emittedEpoch) {
        m_emittedEpoch = f.epoch;
        m_emittedInEpoch = 0;
    }
    const int64_t presentation = f.epochBase + (m_emittedInEpoch - earlierAfter) + laterBefore;
    ++m_emittedInEpoch;
    m_recent.push_back({f.epoch, f.decodeIndex, f.poc});
    if (m_recent.size() > kFrames) {
        m_recent.pop_front();
    }
    if (!m_delayKnown) {
        // The decode delay the stream needs (how far a frame's decoding
        // runs ahead of its presentation), from the first window.
        m_delay = 0;
        std::vector<const Frame*> first = {&f};
        for (const Frame& g : m_window) {
            first.push_back(&g);
        }
        for (const Frame* g : first) {
            int64_t before = 0;
            for (const Frame* h : first) {
                before +=
                    h->epoch == g->epoch && Before(h->decodeIndex, h->poc, g->decodeIndex, g->poc);
            }
            const int64_t ahead = g->decodeIndex - (g->epochBase + before);
            m_delay = ahead > m_delay ? ahead : m_delay;
        }
        m_delayKnown = true;
    }
    int64_t dts = f.decodeIndex - m_delay;
    int64_t pts = presentation;
    if (dts > pts) {
        dts = pts;
    }
    if (m_haveLastDts && dts <= m_lastDts) {
        dts = m_lastDts + 1;
    }
    pts = pts < dts ? dts : pts;
    m_lastDts = dts;
    m_haveLastDts = true;
    f.packet->pts = pts;
    f.packet->dts = dts;
    f.packet->duration = 1;
    return f.packet;
}

}  // namespace qztools
