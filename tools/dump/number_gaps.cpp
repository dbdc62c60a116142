// Sh number gaps decided by the loss counter (number_gaps.h).
#include "dump/number_gaps.h"

namespace qztools {

void NumberGaps::Hold(const QZR_Problem& problem) {
    Held h;
    h.problem = problem;
    m_held.push_back(h);
}

NumberGaps::Held* NumberGaps::At(uint64_t packet) {
    for (Held& h : m_held) {
        if (h.attached && h.packet == packet) {
            return &h;
        }
    }
    return nullptr;
}

void NumberGaps::Packet(const QZR_Packet& p, int format) {
    if (format != QZR_FORMAT_SH || p.kind != QZR_KIND_CHUNK) {
        return;
    }
    for (Held& h : m_held) {
        if (!h.attached) {
            h.attached = true;
            h.packet = p.offset;
        }
    }
    m_havePrevious = m_haveChunk;
    m_previousChunk = m_chunk;
    m_haveChunk = true;
    m_chunk = p.offset;
}

void NumberGaps::Event(const qzmedia::NumberEvent& e) {
    switch (e.kind) {
        case qzmedia::NumberEvent::Restart:
        case qzmedia::NumberEvent::Resumed:
            if (Held* h = At(e.offset)) {
                h->restart = true;
            }
            break;
        case qzmedia::NumberEvent::Lost:
            if (Held* h = At(e.offset)) {
                h->lost = true;
            }
            break;
        case qzmedia::NumberEvent::Damaged:
            // An odd number is decided by the packet after it: the gap that
            // packet came with only goes back to where the numbers were.
            if (m_havePrevious && e.offset == m_previousChunk && At(m_previousChunk) != nullptr) {
                if (Held* h = At(m_chunk)) {
                    h->sameDamage = true;
                }
            }
            break;
    }
}

bool NumberGaps::NextDamage(QZR_Problem& problem, bool end) {
    while (!m_held.empty()) {
        const Held& h = m_held.front();
        // Decided once a later video packet was counted.
        if (!end && (!h.attached || !m_haveChunk || h.packet == m_chunk)) {
            return false;
        }
        const bool damage = h.attached && !h.sameDamage && (!h.restart || h.lost);
        problem = h.problem;
        m_held.pop_front();
        if (damage) {
            return true;
        }
    }
    return false;
}

}  // namespace qztools
