// Sh video datagrams put back in order (datagram_order.h).
#include "media/datagram_order.h"

#include "parsers/parse.h"
#include "reader_limits.h"

namespace qzmedia {
namespace {

// How far ahead of the number due a packet may be and still wait for it.
constexpr uint32_t kReach = 2 * ShDatagramOrder::kHeld;
// Held before the first goes on.
constexpr size_t kFirstHeld = 8;

// The piece is exactly one Sh packet: of which kind, with which number.
bool WholeShPacket(const uint8_t* data, size_t size, QZR_Packet& pk) {
    if (size < 4) {
        return false;
    }
    QZR_Problem pr;
    const qzread::Outcome o = qzread::Parse(QZR_FORMAT_SH, data, size, true, 0, pk, pr);
    return o.kind == qzread::Outcome::Packet && pk.size == size;
}

}  // namespace

bool ShDatagramOrder::Wants(size_t size) const {
    return size == qzread::kShPacket || !m_held.empty() || !m_ready.empty();
}

void ShDatagramOrder::Ready(const uint8_t* data, size_t size) {
    std::vector<uint8_t> b;
    if (!m_spare.empty()) {
        b = std::move(m_spare.back());
        m_spare.pop_back();
    }
    b.assign(data, data + size);
    m_ready.push_back(std::move(b));
}

void ShDatagramOrder::ReleaseInOrder() {
    if (!m_released) {
        // The first datagrams may have come out of order too: the lowest of
        // the first few is where the stream starts.
        if (m_held.size() < kFirstHeld) {
            return;
        }
        m_released = true;
        m_expected = m_held.front().number;
    }
    while (!m_held.empty() && (m_held.front().number == m_expected || m_held.size() > kHeld)) {
        // (Past kHeld the numbers before the first held are given up.)
        m_expected = m_held.front().number + 1;
        m_ready.push_back(std::move(m_held.front().bytes));
        m_held.pop_front();
    }
}

void ShDatagramOrder::Flush() {
    m_released = m_released || !m_held.empty();
    for (Held& h : m_held) {
        m_ready.push_back(std::move(h.bytes));
    }
    if (!m_held.empty()) {
        m_expected = m_held.back().number + 1;
    }
    m_held.clear();
}

void ShDatagramOrder::Push(const uint8_t* data, size_t size) {
    QZR_Packet pk{};
    if (!WholeShPacket(data, size, pk)) {
        Flush();
        Ready(data, size);
        return;
    }
    if (pk.kind != QZR_KIND_CHUNK) {
        Ready(data, size);  // audio: no number to order it by
        return;
    }
    const uint32_t n = pk.number;
    if (!m_started) {
        m_started = true;
        m_expected = n;
    }
    if (!m_released && n - m_expected >= kReach && m_expected - n <= kReach) {
        m_expected = n;  // before the first that came, and nothing went on yet
    }
    const uint32_t ahead = n - m_expected;
    if (ahead >= kReach) {
        // Behind what went on already (late beyond the window, or a
        // duplicate), or far away (a restart, a damaged number): as it came.
        if (m_expected - n > kReach) {
            Flush();
            m_expected = n + 1;
        }
        Ready(data, size);
        return;
    }
    auto at = m_held.end();
    while (at != m_held.begin() && (at - 1)->number - m_expected > ahead) {
        --at;
    }
    if (at != m_held.begin() && (at - 1)->number == n) {
        Ready(data, size);  // a duplicate: the counter tells it
        return;
    }
    if (at != m_held.end()) {
        ++m_reordered;  // it came after a later one
    }
    std::vector<uint8_t> b;
    if (!m_spare.empty()) {
        b = std::move(m_spare.back());
        m_spare.pop_back();
    }
    b.assign(data, data + size);
    m_held.insert(at, Held{n, std::move(b)});
    ReleaseInOrder();
}

bool ShDatagramOrder::Pop(std::vector<uint8_t>& out) {
    if (m_ready.empty()) {
        return false;
    }
    if (out.capacity() != 0) {
        m_spare.push_back(std::move(out));
        if (m_spare.size() > kHeld) {
            m_spare.pop_back();
        }
    }
    out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

}  // namespace qzmedia
