// qzdemux's source pads: their templates and caps, adding each at the first
// frame of its stream, and pushing buffers through the flow combiner.
#include "demux_state.h"
#include "media_caps.h"

// Gives each stream its source pad and sends everything downstream through it. EnsureVideoPad and
// EnsureAudioPad build caps from the current stream fields and hand them to EnsurePad, which must
// succeed before Push is called for that stream. Push combines the results of both pads into
// m_flowResult, which Chain returns. SettlePads runs after a frame and announces the end of pad
// creation if the other stream stays away.
#define GST_CAT_DEFAULT qzdemux_debug

namespace qzgst {

namespace {

constexpr GstClockTime kPadsSettled = 2 * GST_SECOND;  // of one stream without the other

}  // namespace

GstStaticPadTemplate demuxVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(QZGST_VIDEO_CAPS));

GstStaticPadTemplate demuxAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-alaw, rate=(int)[1, MAX], channels=(int)1; "
                    "audio/x-mulaw, rate=(int)[1, MAX], channels=(int)1; " QZGST_AAC_CAPS));

GstCaps* DemuxState::VideoCaps() const {
    GstCaps* caps = gst_caps_new_simple(
        m_codec == qzmedia::Codec::H265 ? "video/x-h265" : "video/x-h264", "stream-format",
        G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
    if (m_width != 0 && m_height != 0) {
        gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<gint>(m_width), "height",
                            G_TYPE_INT, static_cast<gint>(m_height), nullptr);
    }
    if (m_fps != 0) {
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(m_fps), 1,
                            nullptr);
    }
    return caps;
}

GstCaps* DemuxState::AudioCaps() const {
    GstCaps* caps =
        m_audioCoding == AudioCoding::Aac
            ? gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                                  G_TYPE_STRING, "adts", nullptr)
            : gst_caps_new_empty_simple(m_audioCoding == AudioCoding::ALaw ? "audio/x-alaw"
                                                                           : "audio/x-mulaw");
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, static_cast<gint>(m_audioRate), "channels",
                        G_TYPE_INT, static_cast<gint>(m_audioChannels), nullptr);
    return caps;
}

bool DemuxState::EnsureVideoPad() {
    gchar* name = g_strdup_printf("video_%u", m_padSerial);
    const bool ok = EnsurePad(m_video, &demuxVideoTemplate, name, VideoCaps());
    g_free(name);
    return ok;
}

bool DemuxState::EnsureAudioPad() {
    gchar* name = g_strdup_printf("audio_%u", m_padSerial);
    const bool ok = EnsurePad(m_audio, &demuxAudioTemplate, name, AudioCaps());
    g_free(name);
    return ok;
}

// A codec changed mid-stream (recordings of H.264 and H.265 joined, or of
// two audio codecs): as tsdemux does when a program changes, new pads of a
// new group come for both streams, then the old ones end (EOS) and go. The
// decoders a player plugged for the old codec cannot take the new one, and
// decodebin and playbin follow a new group where they do not follow new caps
// of another codec. What went out before the change is all there; the
// streams' times go on.
void DemuxState::NewStreams() {
    PushHeld();
    Output* outputs[] = {&m_video, &m_audio};
    GstPad* old[2] = {m_video.pad, m_audio.pad};
    for (Output* o : outputs) {
        o->pad = nullptr;
        g_clear_pointer(&o->caps, gst_caps_unref);
        o->discont = true;
    }
    ++m_padSerial;
    m_groupId = gst_util_group_id_next();
    m_noMorePads = false;
    if (old[0] != nullptr) {
        EnsureVideoPad();
    }
    if (old[1] != nullptr) {
        EnsureAudioPad();
    }
    NoMorePads();
    for (GstPad* pad : old) {
        if (pad != nullptr) {
            gst_pad_push_event(pad, gst_event_new_eos());
            gst_flow_combiner_remove_pad(m_flow, pad);
            gst_pad_set_active(pad, FALSE);
            gst_element_remove_pad(m_self, pad);
        }
    }
}

// Adds the pad at the first frame of its stream, and sends caps and a
// segment before a frame when they are due. Takes caps.
bool DemuxState::EnsurePad(Output& o, GstStaticPadTemplate* templ, const char* name,
                           GstCaps* caps) {
    if (o.pad == nullptr) {
        o.pad = gst_pad_new_from_static_template(templ, name);
        gst_pad_set_query_function(o.pad, m_srcQuery);
        gst_pad_set_event_function(o.pad, m_srcEvent);
        gst_pad_use_fixed_caps(o.pad);
        gst_pad_set_active(o.pad, TRUE);
        if (m_groupId == 0) {
            m_groupId = gst_util_group_id_next();
        }
        gchar* id = gst_pad_create_stream_id(o.pad, m_self, &o == &m_video ? "video" : "audio");
        GstEvent* start = gst_event_new_stream_start(id);
        g_free(id);
        gst_event_set_group_id(start, m_groupId);
        gst_pad_push_event(o.pad, start);
        o.caps = caps;
        gst_pad_push_event(o.pad, gst_event_new_caps(caps));
        PushSegment(o);
        gst_pad_push_event(o.pad, gst_event_new_tag(StreamTags(&o == &m_video)));
        gst_flow_combiner_add_pad(m_flow, o.pad);
        gst_element_add_pad(m_self, o.pad);
        if (m_video.pad != nullptr && m_audio.pad != nullptr) {
            NoMorePads();
        }
        return true;
    }
    if (!gst_caps_is_equal(caps, o.caps)) {
        gst_caps_replace(&o.caps, caps);
        gst_pad_push_event(o.pad, gst_event_new_caps(caps));
    }
    gst_caps_unref(caps);
    if (o.needSegment) {
        PushSegment(o);
    }
    return true;
}

// What a player shows of the stream: the container's format and the codec.
GstTagList* DemuxState::StreamTags(bool video) const {
    const int f = ReaderFormat();
    const char* container = f == QZR_FORMAT_TOLV  ? "TOLV"
                            : f == QZR_FORMAT_NEW ? "New"
                            : f == QZR_FORMAT_SH  ? "Sh"
                                                  : nullptr;
    GstTagList* tags = gst_tag_list_new_empty();
    if (container != nullptr) {
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, container, nullptr);
    }
    const char* codec = video ? (m_codec == qzmedia::Codec::H265 ? "H.265" : "H.264")
                              : (m_audioCoding == AudioCoding::Aac    ? "AAC"
                                 : m_audioCoding == AudioCoding::ALaw ? "A-law"
                                                                      : "mu-law");
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                     codec, nullptr);
    return tags;
}

void DemuxState::PushSegment(Output& o) {
    GstSegment segment = m_outSegment;
    segment.base += m_base;
    GstEvent* event = gst_event_new_segment(&segment);
    if (m_segmentSeqnum != GST_SEQNUM_INVALID) {
        gst_event_set_seqnum(event, m_segmentSeqnum);
    }
    gst_pad_push_event(o.pad, event);
    o.needSegment = false;
}

void DemuxState::Push(Output& o, GstBuffer* b) {
    if (!Pushing()) {
        gst_buffer_unref(b);
        return;
    }
    const GstClockTime t = GST_BUFFER_DTS_OR_PTS(b);
    if (GST_CLOCK_TIME_IS_VALID(t) && GST_CLOCK_TIME_IS_VALID(m_outSegment.stop) &&
        t >= m_outSegment.stop) {
        gst_buffer_unref(b);  // past the segment's stop: the stream ends there (PastStop)
        return;
    }
    if (GST_CLOCK_TIME_IS_VALID(t) && t > m_position) {
        m_position = t;
    }
    const GstFlowReturn ret = gst_pad_push(o.pad, b);
    m_flowResult = gst_flow_combiner_update_pad_flow(m_flow, o.pad, ret);
}

// A recording may lack a stream: once one has gone on for a while
// without the other, no more pads are to be expected.
void DemuxState::SettlePads(const Output& o) {
    // At 25 fps counted from 0, the 51st frame is the first stamped 2 s and settles the pads.
    if (!m_noMorePads && o.last >= kPadsSettled) {
        NoMorePads();
    }
}

void DemuxState::NoMorePads() {
    // Reached from EnsurePad, SettlePads and End, so the flag keeps the signal to one until
    // RemovePads clears it.
    if (!m_noMorePads) {
        m_noMorePads = true;
        gst_element_no_more_pads(m_self);
    }
}

}  // namespace qzgst
