// What qzdemux knows of the stream it reads, and what it does with each
// packet: the reading itself and the packets it trusts (demux_state.cpp),
// video (demux_video.cpp), audio (demux_audio.cpp) and the source pads
// (demux_pads.cpp). qzdemux.cpp is the element around it.
#pragma once

#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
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
    // srcQuery answers the queries of the source pads this adds to element.
    DemuxState(GstElement* element, GstPadQueryFunction srcQuery);
    ~DemuxState();

    DemuxState(const DemuxState&) = delete;
    DemuxState& operator=(const DemuxState&) = delete;

    std::atomic<guint64> problems{0};
    std::atomic<guint64> lostPackets{0};
    std::atomic<guint64> restarts{0};

    void SetCapsFormat(const GstCaps* caps);
    void SetSegment(const GstSegment& segment) { m_inSegment = segment; }
    void Reset();
    void RemovePads();
    GstFlowReturn Chain(GstBuffer* buffer);
    // Sh video datagrams held for one that is missing: after a while they
    // go on without it (a live sender may have stopped).
    bool HoldsDatagrams() const { return m_order.Holding(); }
    void ReleaseDatagrams();
    bool End();
    void PushEvent(GstEvent* event);

    // Two frames: the one that waits for the next, and the Sh access unit
    // still being gathered.
    GstClockTime Latency() const { return 2 * GST_SECOND / (m_fps != 0 ? m_fps : kDefaultFps); }

  private:
    // ---- reading (demux_state.cpp) ----
    void Read(const uint8_t* data, size_t size);
    void ReadOrdered();
    void Drain();
    void TakeWaiting();
    void DropWaiting();
    bool Pushing() const {
        return m_flowResult == GST_FLOW_OK || m_flowResult == GST_FLOW_NOT_LINKED;
    }
    std::optional<GstClockTime> StampOf(bool carried, uint32_t packed);
    void OnPacket(const QZR_Packet& pk);
    void TakeKey(const QZR_Packet* next);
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
    void OnFrame(const QZR_Packet& pk);
    void OnChunk(const QZR_Packet& pk);
    bool OtherCodecStartsAt(const QZR_Packet& pk) const;
    void EmitEndedUnit(qzmedia::AccessUnitSplitter::Unit& unit);
    void FinishShVideo();
    void EmitVideo(const uint8_t* data, size_t size, std::optional<bool> packetKey,
                   std::optional<GstClockTime> stamp);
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
    void PushSegment(Output& o);
    void Push(Output& o, GstBuffer* b);
    void SettlePads(const Output& o);
    void NoMorePads();
    void NewStreams();

    GstElement* m_self;
    GstPadQueryFunction m_srcQuery;
    GstFlowCombiner* m_flow;
    GstFlowReturn m_flowResult = GST_FLOW_OK;
    QZR_Reader* m_reader = nullptr;
    int m_capsFormat = QZR_FORMAT_AUTO;
    qzmedia::ShDatagramOrder m_order;  // Sh video datagrams, put back in order
    std::vector<uint8_t> m_datagram;
    uint64_t m_fed = 0;  // stream offsets: bytes fed, and the piece being read
    uint64_t m_pieceStart = 0, m_pieceEnd = 0;
    bool m_haveWaiting = false;  // a New or Sh packet waiting for the next one
    QZR_Packet m_waiting{};
    std::vector<uint8_t> m_waitingPayload;
    bool m_haveKey = false;  // a TOLV or New key frame waiting for the next packet
    QZR_Packet m_key{};
    std::vector<uint8_t> m_keyPayload;
    bool m_notAStream = false;
    GstSegment m_inSegment;
    bool m_haveBase = false;
    GstClockTime m_base = 0;
    guint m_groupId = 0;
    guint m_padSerial = 0;  // the pads' number: a codec change adds new ones
    bool m_noMorePads = false;
    bool m_haveT0 = false;
    int64_t m_t0 = 0;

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
};

}  // namespace qzgst
