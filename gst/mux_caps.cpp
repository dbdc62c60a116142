// A qzmux sink pad's caps: the codec, picture size, frame rate and sample
// rate they give, refused at negotiation when the format cannot hold them
// (unless told to truncate) or the frame record cannot.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "media/field_fit.h"
#include "mux_element.h"

// Turns the caps of one sink pad into the coding and numbers that Pack later writes into each
// frame record. ReadCaps does the parsing and judging without touching the pad, and both entry
// points call it, so they apply the same rules. CheckCaps gives the early verdict and posts the
// error, leaving the pad as it was. SetCaps runs when the caps take effect and is the one that
// writes the pad's fields.
#define GST_CAT_DEFAULT qzmux_debug

namespace qzgst {

using qzmedia::FieldFit;
using qzmedia::Format;

namespace {

// What a pad's caps give, and what the format or the frame record cannot hold
// of it (problem empty when everything fits).
struct PadCaps {
    Coding coding = Coding::None;
    uint32_t width = 0, height = 0, fps = 0, rate = 0;
    std::string problem;
    bool fatal = false;  // what the frame record itself cannot hold
};

// Looks at the first structure only. An unrecognised name is not refused here: it counts as H264
// on a video pad and as Aac on an audio pad.
PadCaps ReadCaps(const GstQzMuxPad* pad, GstCaps* caps, qzmedia::Format format) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* name = gst_structure_get_name(s);
    PadCaps c;
    if (pad->stream == Stream::Video) {
        c.coding = g_str_equal(name, "video/x-h265") ? Coding::H265 : Coding::H264;
        gint w = 0, h = 0, num = 0, den = 0;
        // One missing or non-positive dimension replaces both, so a width of 640 without a height
        // gives 352x288, not a mixture.
        if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) ||
            w <= 0 || h <= 0) {
            w = 352;
            h = 288;
            GST_INFO_OBJECT(pad, "the caps give no picture size; 352x288 is carried");
        }
        uint32_t fps = 25;
        if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
            // Rounds to the nearest whole rate, in 64 bits so that the sum cannot overflow:
            // 30000/1001 gives 30500/1001 = 30, and 15/2 gives 8. A slow 1/5 comes to 0, which the
            // clamp lifts to 1.
            const gint64 rounded = (gint64{num} + den / 2) / den;
            fps = static_cast<uint32_t>(std::clamp<gint64>(rounded, 1, 65535));
            if (num % den != 0) {
                GST_INFO_OBJECT(pad, "the frame rate %d/%d is not whole; %u is carried", num, den,
                                fps);
            }
        } else {
            GST_INFO_OBJECT(pad, "the caps give no frame rate; 25 is carried");
        }
        // Pack casts both to uint16_t, where 65536 would turn into 0, so this is fatal whatever
        // allow-truncated-fields says.
        if (w > 65535 || h > 65535) {
            c.problem = std::to_string(w) + "x" + std::to_string(h) +
                        " does not fit the frame record, which holds 16 bits of each";
            c.fatal = true;
        } else {
            // qzpack's rule (common/field_fit.h): a size only rounded down fits.
            const qzmedia::FieldFit size =
                qzmedia::FitPictureSize(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
            const qzmedia::FieldFit rate = qzmedia::FitFrameRate(format, fps);
            if (size.fits && !size.note.empty()) {
                GST_INFO_OBJECT(pad, "%s", size.note.c_str());
            }
            // Both misfits are reported together, size first, so one refusal names everything to
            // change.
            for (const qzmedia::FieldFit* fit : {&size, &rate}) {
                if (!fit->fits) {
                    c.problem += (c.problem.empty() ? "" : "; ") + fit->note;
                }
            }
        }
        c.width = static_cast<uint32_t>(w);
        c.height = static_cast<uint32_t>(h);
        c.fps = fps;
    } else {
        c.coding = g_str_equal(name, "audio/x-alaw")    ? Coding::ALaw
                   : g_str_equal(name, "audio/x-mulaw") ? Coding::MuLaw
                                                        : Coding::Aac;
        gint rate = 0;
        if (!gst_structure_get_int(s, "rate", &rate) || rate <= 0) {
            c.problem = "the caps give no sample rate";
            c.fatal = true;
        } else if (rate > 65535) {
            c.problem = std::to_string(rate) +
                        " Hz does not fit the frame record, which holds 16 bits of it";
            c.fatal = true;
        } else {
            c.problem = qzmedia::FitSampleRate(format, static_cast<uint32_t>(rate)).note;
        }
        c.rate = rate > 0 ? static_cast<uint32_t>(rate) : 0;
    }
    return c;
}

// Copies both settings under one lock, so they belong together. The lock is released before any
// message is posted, because posting takes the same non-recursive lock.
void Settings(GstQzMux* mux, qzmedia::Format& format, bool& allowTruncated) {
    GST_OBJECT_LOCK(mux);
    format = mux->format;
    allowTruncated = mux->allowTruncated != FALSE;
    GST_OBJECT_UNLOCK(mux);
}

}  // namespace

gboolean CheckCaps(GstQzMux* mux, GstQzMuxPad* pad, GstCaps* caps) {
    qzmedia::Format format;
    bool allowTruncated;
    Settings(mux, format, allowTruncated);
    const PadCaps c = ReadCaps(pad, caps, format);
    if (c.problem.empty() || (!c.fatal && allowTruncated)) {
        return TRUE;
    }
    // The advice is added only where it can help: allow-truncated-fields does not lift a fatal
    // problem.
    const std::string text =
        std::string(GST_PAD_NAME(pad)) + ": " + c.problem +
        (c.fatal ? ""
                 : std::string(": ") + qzmedia::kFieldRefusal +
                       " (give a size, frame rate or sample rate that fits, or set "
                       "allow-truncated-fields)");
    GST_ELEMENT_ERROR(mux, STREAM, FORMAT, ("%s", text.c_str()),
                      ("caps %" GST_PTR_FORMAT, static_cast<void*>(caps)));
    return FALSE;
}

gboolean SetCaps(GstQzMux* mux, GstQzMuxPad* pad, GstCaps* caps) {
    qzmedia::Format format;
    bool allowTruncated;
    Settings(mux, format, allowTruncated);
    const PadCaps c = ReadCaps(pad, caps, format);
    // On refusal only the coding is reset; the size and rate fields keep their earlier values.
    if (!c.problem.empty() && (c.fatal || !allowTruncated)) {
        pad->coding = Coding::None;  // CheckCaps has said why, before they were queued
        return FALSE;
    }
    // Values are stored unshortened even when truncation is allowed. Pack narrows them: an fps of
    // 300 stays 300 here and is recorded as 255.
    pad->coding = c.coding;
    if (pad->stream == Stream::Video) {
        pad->width = c.width;
        pad->height = c.height;
        pad->fps = c.fps;
    } else {
        pad->rate = c.rate;
    }
    // Only a tolerated, non-fatal problem gets this far. CheckCaps lets it through silently, so
    // the warning is posted here.
    if (!c.problem.empty()) {
        GST_ELEMENT_WARNING(mux, STREAM, FORMAT,
                            ("%s", (std::string(GST_PAD_NAME(pad)) + ": " + c.problem).c_str()),
                            ("allow-truncated-fields is set"));
    }
    return TRUE;
}

}  // namespace qzgst
