// qzdump's listing: one line per packet and problem, then a summary, as
// compact "key=value|..." lines or as JSON lines. Lines are formatted into
// one reused buffer (numbers and times by hand, each piece copied straight to
// its place: this is qzdump's hot loop, a line per 1,040-byte Sh packet) and
// written in large pieces, every write checked.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "dump/packed_time.h"
#include "qzread.h"

namespace qzmedia {
class LossCounter;
}

namespace qztools {

// What the summary line counts.
struct Summary {
    uint64_t packets = 0;
    uint64_t byKind[6] = {};  // indexed by QZR_KIND_*
    uint64_t payloadBytes = 0;
    uint64_t videoFrames = 0;
    uint32_t frameRate = 0;  // the last one carried
    // The seconds of the frames before the last rate change, and the frames
    // since it (with those before any rate was carried).
    double secondsBefore = 0;
    uint64_t framesAtRate = 0;
    bool haveTime = false;
    uint32_t firstTime = 0, lastTime = 0;
    // Whether the times step back (a clock set back, recordings joined): the
    // first and last then say nothing of the duration.
    bool timesStepBack = false;
    StepBackWatch stepBack;
    // The duration from the stream's head and tail (qzread's seeker), on a
    // seekable file; of a range, from its key frame to the first frame past it.
    bool haveSpan = false;
    int64_t spanMs = 0;
    uint64_t problems = 0;
    QZR_Problem first{};

    void Count(const QZR_Packet& p);
};

class Listing {
  public:
    // name is what the messages call out ("standard output").
    Listing(std::FILE* out, const char* name, bool json);
    ~Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // A packet's line: its offset, kind, type and size, the fields it
    // carries, its payload's size.
    void Packet(const QZR_Packet& packet);
    // A problem's line: its offset and message.
    void Problem(const QZR_Problem& problem);
    // loss, when given, adds what the packet numbers say.
    void Totals(const Summary& summary, int format, uint64_t bytes,
                const qzmedia::LossCounter* loss = nullptr);

    // Whether a write failed: the listing cannot go on.
    bool Failed() const { return m_errno != 0; }
    // Writes what is held; false with "NAME: cause" when any write failed.
    bool Flush(std::string& error);

  private:
    // Keys are literals: string_view knows their length without a scan.
    void Begin(std::string_view record);
    void Key(std::string_view key);
    void Num(std::string_view key, uint64_t v);
    void Text(std::string_view key, std::string_view v);
    // QZR_KindName's, its length known.
    std::string_view KindName(uint32_t kind);
    void Time(std::string_view key, uint32_t packed);
    void End();
    // Room for n more bytes at m_at, which may move.
    char* Room(size_t n);
    void Grow(size_t n);
    void Put(std::string_view text);
    void PutChar(char c);
    void PutNumber(uint64_t v, int width);
    void Write(const char* data, size_t size);
    size_t Held() const { return static_cast<size_t>(m_at - m_buffer.data()); }

    std::FILE* m_out;
    const char* m_name;
    bool m_json;
    bool m_eachLine;  // standard error: line by line, in step with the messages
    int m_errno = 0;
    std::string m_buffer;  // its size is the room: [data, m_at) is held, whole lines
    char* m_at = nullptr;  // to be written
    char* m_end = nullptr;
    static constexpr uint32_t kKinds = 8;
    std::string_view m_kindNames[kKinds];  // as asked for
    bool m_haveTime = false;
    uint32_t m_timePacked = 0;
    char m_timeText[72] = {};  // m_timePacked, formatted (six numbers of 32 bits at most)
    size_t m_timeLength = 0;
};

}  // namespace qztools
