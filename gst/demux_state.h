// What qzdemux knows of the stream it reads, and what it does with each
// packet: the reading itself and the packets it trusts (demux_state.cpp),
// video (demux_video.cpp), audio (demux_audio.cpp) and the source pads
// (demux_pads.cpp). qzdemux.cpp is the element around it.
#pragma once

#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "demux_output.h"
#include "media/access_unit.h"
#include "media/datagram_order.h"
#include "media/loss_counter.h"
#include "qzread.h"

GST_DEBUG_CATEGORY_EXTERN(qzdemux_debug);

namespace qzgst {

constexpr uint32_t kDefaultFps = 25;

enum class AudioCoding { Unknown, ALaw, MuLaw, Aac, None };

// The source pads' templates (demux_pads.cpp), which the element class adds.
extern GstStaticPadTemplate demuxVideoTemplate;
extern GstStaticPadTemplate demuxAudioTemplate;

class DemuxState {
  public:
    // srcQuery and srcEvent take the queries and events of the source pads
    // this adds to element.
    DemuxState(GstElement* element, GstPadQueryFunction srcQuery, GstPadEventFunction srcEvent);
    ~DemuxState();

    DemuxState(const DemuxState&) = delete;
    DemuxState& operator=(const DemuxState&) = delete;

    std::atomic<guint64> problems{0};
    std::atomic<guint64> lostPackets{0};
    std::atomic<guint64> restarts{0};

    void SetCapsFormat(const GstCaps* caps);
    void SetSegment(const GstSegment& segment);
    void Reset();
    // A flush went through: Reset, or the start of the seek that caused it.
    void Flushed();
    void RemovePads();
    GstFlowReturn Chain(GstBuffer* buffer);
    // Sh video datagrams held for one that is missing: after a while they
    // go on without it (a live sender may have stopped).
    bool HoldsDatagrams() const { return m_order.Holding(); }
    void ReleaseDatagrams();
    bool End();
    void PushEvent(GstEvent* event);

    // ---- random access (demux_seek.cpp) ----
    // Pull mode: the seeker reads the source through the sink pad, under
    // m_seekerLock (the queries ask it from their own threads); the pull
    // task and a seek run under the sink pad's stream lock.
    bool OpenSeeker(GstPad* sinkpad);
    void CloseSeeker();
    bool Pulling() const { return m_pulling; }
    // Pulls and reads the next range: what the pull task does.
    GstFlowReturn PullNext();
    // Works out the span (once for each size of the source) for the
    // duration and seeking.
    void EnsureSpan();
    // Pull mode: whether the source has grown (a recording still being
    // written); the seeker is told its new size.
    bool FollowSize();
    // Pull mode: whether the seeker finds the stream's span (New and Sh
    // audio carry no times: audio-only streams of theirs cannot be sought).
    bool CanSeek() {
        EnsureSpan();
        return m_haveSpan;
    }
    // Pull mode: whether a seek to `start` on the time line finds a key frame
    // on it. Where times step back (recordings joined after a later one)
    // linear playback counts on past the step, so its positions there have
    // no frame of that time: such a seek is refused before any flush, and
    // playback goes on.
    bool SeekFindsFrames(GstClockTime start);
    // Pull mode: a seek (the task is paused and the stream lock held).
    bool SeekPulling(const GstSegment& wanted, GstSeekFlags flags, guint32 seqnum);
    // Push mode: the TIME seek as a BYTES seek upstream; whether it was made.
    bool SeekUpstream(GstEvent* seek);
    // Push mode: the first key frame after a jump came at `time`, past the
    // time wanted: whether to jump again, further back.
    bool LandedLate(GstClockTime time);
    // Push mode: the stream ended before a key frame after a jump.
    bool SeekAgainAtEnd();
    bool SeekAgain();
    // After a flush: the segment for the pads, as a seek wanted it.
    void BeginSegment(const GstSegment& segment, guint32 seqnum);
    // The pads' queries that concern the stream's time.
    bool AnswerDuration(GstQuery* query);
    bool AnswerPosition(GstQuery* query);
    bool AnswerSeeking(GstQuery* query);
    const GstSegment& OutSegment() const { return m_outSegment; }
    // Whether the segment's stop time has been passed on every pad.
    bool PastStop() const;

    // Two frames: the one that waits for the next, and the Sh access unit
    // still being gathered.
    GstClockTime Latency() const { return 2 * GST_SECOND / (m_fps != 0 ? m_fps : kDefaultFps); }

  private:
    // ---- reading (demux_state.cpp) ----
    void Read(GstBuffer* piece, const uint8_t* data, size_t size);
    void ReadOrdered();
    void ResetReading();
    void KeepFormat();
    void KeepWaiting();
    void ReleaseWaiting();
    void Drain();
    void TakeWaiting();
    void DropWaiting();
    bool Pushing() const {
        return m_flowResult == GST_FLOW_OK || m_flowResult == GST_FLOW_NOT_LINKED;
    }
    void OnPacket(const QZR_Packet& pk, GstBuffer* piece, size_t at);
    void TakeKey(const QZR_Packet* next);
    void KeepKey();
    void OnProblem(const QZR_Problem& pr);
    void TellNumbers();
    int ReaderFormat() const {
        return m_reader != nullptr ? QZR_GetFormat(m_reader) : m_capsFormat;
    }

    // ---- video (demux_video.cpp) ----
    void UpdateVideoFields(const QZR_Packet& pk);
    GstClockTime ShownVideo() const;
    GstClockTime FrameDuration() const { return GST_SECOND / (m_fps != 0 ? m_fps : kDefaultFps); }
    void RefuseVideo(const char* why);
    void OnFrame(const QZR_Packet& pk, GstBuffer* piece, size_t at);
    void OnChunk(const QZR_Packet& pk);
    bool OtherCodecStartsAt(const QZR_Packet& pk) const;
    bool AwaitingRun(bool timed, uint32_t packedTime);
    void EmitUnit(qzmedia::AccessUnitSplitter::Unit& unit);
    void EmitEndedUnit(qzmedia::AccessUnitSplitter::Unit& unit);
    void FinishShVideo();
    // Takes b, which holds the frame's bytes (data, size).
    void EmitVideo(GstBuffer* b, const uint8_t* data, size_t size, std::optional<bool> packetKey,
                   int64_t time);
    std::optional<GstClockTime> StreamTime(int64_t ms);
    void PushHeld();

    qzmedia::Codec CodecOfFrame(const QZR_Packet& pk) const;

    // ---- damage warnings (demux_state.cpp) ----
    // The first kToldDamage damaged places get a warning each; after them a
    // lossy live link would flood the bus, so the rest are counted and told
    // in one summary at most every kDamageSummaryUs and at the end. The
    // problems and lost-packets properties hold the totals.
    static constexpr uint32_t kToldDamage = 10;
    static constexpr gint64 kDamageSummaryUs = 10 * G_USEC_PER_SEC;
    // Whether to post the warning of one more damaged place.
    bool TellDamage();
    // Posts the summary of the places not told, if any.
    void SummariseDamage();

    // ---- audio (demux_audio.cpp) ----
    void OnAudio(const QZR_Packet& pk);
    AudioCoding CodingOf(const QZR_Packet& pk) const;

    // ---- the source pads (demux_pads.cpp) ----
    GstCaps* VideoCaps() const;
    GstCaps* AudioCaps() const;
    bool EnsureVideoPad();
    bool EnsureAudioPad();
    bool EnsurePad(Output& o, GstStaticPadTemplate* templ, const char* name, GstCaps* caps);
    GstTagList* StreamTags(bool video) const;
    void PushSegment(Output& o);
    void Push(Output& o, GstBuffer* b);
    void SettlePads(const Output& o);
    void NoMorePads();
    void NewStreams();

    GstElement* m_self;
    GstPadQueryFunction m_srcQuery;
    GstPadEventFunction m_srcEvent;
    GstFlowCombiner* m_flow;
    GstFlowReturn m_flowResult = GST_FLOW_OK;
    QZR_Reader* m_reader = nullptr;
    int m_capsFormat = QZR_FORMAT_AUTO;
    qzmedia::ShDatagramOrder m_order;  // Sh video datagrams, put back in order
    std::vector<uint8_t> m_datagram;
    uint64_t m_fed = 0;  // stream offsets: bytes fed, and the piece being read
    uint64_t m_pieceStart = 0, m_pieceEnd = 0;
    GstBuffer* m_piece = nullptr;  // the piece lent to the reader, and its bytes
    const uint8_t* m_pieceData = nullptr;
    bool m_haveWaiting = false;  // a New or Sh packet waiting for the next one
    QZR_Packet m_waiting{};
    std::vector<uint8_t> m_waitingPayload;  // its payload, when the reader held it
    bool m_waitingInPiece = false;          // else in the piece being read,
    GstBuffer* m_waitingPiece = nullptr;    // or in this earlier one, mapped
    GstMapInfo m_waitingMap{};
    size_t m_waitingAt = 0;
    bool m_haveKey = false;  // a TOLV or New key frame waiting for the next packet
    QZR_Packet m_key{};
    GstBuffer* m_keyPiece = nullptr;  // its payload at m_keyAt in the piece being read,
    size_t m_keyAt = 0;
    std::vector<uint8_t> m_keyPayload;  // else here
    bool m_notAStream = false;
    GstSegment m_inSegment;
    bool m_haveBase = false;
    GstClockTime m_base = 0;
    guint m_groupId = 0;
    guint m_padSerial = 0;  // the pads' number: a codec change adds new ones
    bool m_noMorePads = false;
    bool m_haveT0 = false;
    int64_t m_t0 = 0;  // milliseconds of the first time met (the frame time rule's)

    // Random access (pull mode) and the segment the pads carry.
    GstPad* m_input = nullptr;  // the element's sink pad
    bool m_pulling = false;
    std::mutex m_seekerLock;  // the seeker is asked from the queries' threads too
    QZR_Seeker* m_seeker = nullptr;
    std::atomic<uint64_t> m_size{0};       // of the source, in bytes (it may grow)
    uint64_t m_offset = 0;                 // where the next pull reads
    uint64_t m_readerAt = 0;               // the source offset of the reader's first byte
    std::atomic<bool> m_spanTried{false};  // the span below is worked out once
    std::atomic<bool> m_haveSpan{false};
    QZR_Span m_span{};
    std::atomic<gint64> m_duration{-1};  // in ns, once known
    GstSegment m_outSegment;
    guint32 m_segmentSeqnum = GST_SEQNUM_INVALID;
    uint32_t m_shSkip = 0;  // bytes of the first Sh chunk after a seek before its key frame
    std::atomic<guint64> m_position{0};  // stream time of the last frame pushed
    bool m_seekUpstream = false;         // push mode: a seek sent upstream awaits its flush
    bool m_landing = false;              // and the reader then starts where it landed
    GstSegment m_seekSegment;            // and the segment it wants
    guint32 m_seekSeqnum = GST_SEQNUM_INVALID;
    unsigned m_seekTries = 0;       // jumps for the seek so far
    bool m_seekAgain = false;       // a jump further back is due after this piece
    guint64 m_seekAgainOffset = 0;  // to there

  public:
    // The seek last handled, which comes once through each source pad.
    guint32 lastSeek = GST_SEQNUM_INVALID;
    bool lastSeekDone = false;

  private:
    // Push mode: a video frame's source offset and time, to turn a time into
    // an offset by.
    std::atomic<guint64> m_knownOffset{0}, m_knownTime{0};

    Output m_video;
    qzmedia::Codec m_codec = qzmedia::Codec::Unknown;
    bool m_videoRefused = false;
    uint32_t m_fps = 0, m_width = 0, m_height = 0;
    qzmedia::SliceHeaderSets m_sets;
    bool m_reorder = false;
    GstClockTime m_reorderDelay = 0;
    uint64_t m_videoFrames = 0, m_lastKey = 0;
    GstBuffer* m_held = nullptr;
    qzmedia::AccessUnitSplitter m_splitter;
    QZR_FrameClock m_frameClock{};  // the frame time rule's state for the video
    bool m_awaitKey = false;        // after a jump: video waits for a key frame
    bool m_awaitRun = false;        // and, in push mode, for a second's first frame
    bool m_haveJumpSecond = false;  // the packed time met first after the jump
    uint32_t m_jumpSecond = 0;
    std::vector<uint8_t> m_unsniffed;
    bool m_numberJump = false;                        // a Sh number gap came before the next chunk
    qzmedia::LossCounter m_loss;                      // as qzdump counts, of every packet read
    uint64_t m_lostBefore = 0, m_restartsBefore = 0;  // counted before the last reset

    uint32_t m_damageTold = 0;
    uint64_t m_damageUntold = 0;  // since the last summary
    gint64 m_summaryDueUs = 0;    // monotonic time

    Output m_audio;
    AudioCoding m_audioCoding = AudioCoding::Unknown;
    uint32_t m_audioRate = 0, m_audioChannels = 1;
    bool m_audioWaits = false;       // after a seek: untimed audio waits for the video
    bool m_haveAudioSecond = false;  // the second the last timed audio packet carried
    int64_t m_audioSecond = 0;
};

}  // namespace qzgst
