// The typefinder: each format is found from its first packets, with the
// highest probability, also where the stock H.264 typefinder claims the
// stream (TOLV payloads are Annex B); plain H.264 and noise are not claimed.
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gst_test_util.h"
#include "qzstream.h"

namespace qzgst_test {
namespace {

// The defaults mean that nothing was recognised: empty caps and no probability.
struct Found {
    std::string caps;
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
};

// Lets all registered typefinders compete for the data, as a real pipeline would, and returns the
// winner. The caps and their text belong to the caller and are released here.
Found FindType(const Bytes& data) {
    Found f;
    GstCaps* caps =
        gst_type_find_helper_for_data(nullptr, data.data(), data.size(), &f.probability);
    if (caps != nullptr) {
        gchar* text = gst_caps_to_string(caps);
        f.caps = text;
        g_free(text);
        gst_caps_unref(caps);
    }
    return f;
}

// What one typefinder alone makes of the data.
struct Probe {
    // Borrowed: the data must live until the typefinder has returned.
    const Bytes* data;
    guint probability = 0;
};

// Runs a single typefinder by name, with hand-made callbacks in place of a pipeline. The result is
// 0 if it suggests nothing, and also if no such typefinder is registered.
guint CallTypeFinder(const char* name, const Bytes& data) {
    GstTypeFindFactory* factory = GST_TYPE_FIND_FACTORY(
        gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_TYPE_FIND_FACTORY));
    if (factory == nullptr) {
        return 0;
    }
    Probe probe{&data};
    GstTypeFind tf{};
    tf.data = &probe;
    tf.peek = [](gpointer p, gint64 offset, guint size) -> const guint8* {
        const Bytes& d = *static_cast<Probe*>(p)->data;
        // Gives the whole range or null, never a short piece: in 64 bytes, offset 60 with size 8
        // is refused. Negative offsets, which count from the end, are refused too.
        return offset >= 0 && static_cast<size_t>(offset) + size <= d.size() ? d.data() + offset
                                                                             : nullptr;
    };
    tf.suggest = [](gpointer p, guint probability, GstCaps*) {
        auto* probe = static_cast<Probe*>(p);
        // A typefinder may make several suggestions in one run, so the strongest is kept.
        probe->probability = std::max(probe->probability, probability);
    };
    tf.get_length = [](gpointer p) -> guint64 { return static_cast<Probe*>(p)->data->size(); };
    gst_type_find_factory_call_function(factory, &tf);
    gst_object_unref(factory);
    return probe.probability;
}

TEST(TypeFind, EachFormatIsFoundFromItsFirstPackets) {
    const struct {
        const char* name;
        SourceOptions options;
        const char* caps;
    } cases[] = {
        {"TOLV", {.streamType = QZ_STREAM_TOLV}, "application/x-qzstream, format=(string)tolv"},
        {"New", {.streamType = QZ_STREAM_NEW}, "application/x-qzstream, format=(string)new"},
        {"Sh", {.streamType = QZ_STREAM_SH}, "application/x-qzstream, format=(string)sh"},
        {"New starting with audio",
         {.streamType = QZ_STREAM_NEW, .audioLead = 3},
         "application/x-qzstream, format=(string)new"},
        {"Sh starting with audio",
         {.streamType = QZ_STREAM_SH, .audioLead = 3},
         "application/x-qzstream, format=(string)sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Source s = MakeSource(c.options);
        const Found f = FindType(s.stream);
        // All typefinders take part here, so matching caps also mean that no other one won.
        EXPECT_EQ(f.caps, c.caps);
        EXPECT_EQ(f.probability, GST_TYPE_FIND_MAXIMUM);
    }
}

TEST(TypeFind, TolvWinsOverTheStockH264Typefinder) {
    const Source s = MakeSource({.streamType = QZ_STREAM_TOLV});
    const guint ours = CallTypeFinder("application/x-qzstream", s.stream);
    const guint h264 = CallTypeFinder("video/x-h264", s.stream);
    EXPECT_EQ(ours, GST_TYPE_FIND_MAXIMUM);
    EXPECT_LT(h264, ours);
    // Only the first header seen (as a push-mode typefind may): still TOLV,
    // from the header checksum.
    const Bytes head(s.stream.begin(), s.stream.begin() + 64);
    EXPECT_EQ(FindType(head).caps, "application/x-qzstream, format=(string)tolv");
    EXPECT_EQ(CallTypeFinder("application/x-qzstream", head), GST_TYPE_FIND_NEARLY_CERTAIN);
}

TEST(TypeFind, PlainVideoAndNoiseAreNotClaimed) {
    const Source s = MakeSource({.streamType = QZ_STREAM_TOLV});
    Bytes h264;
    // Joins the bare frames without any packet headers, which gives an ordinary H.264 byte stream.
    for (const Bytes& frame : s.video) {
        h264.insert(h264.end(), frame.begin(), frame.end());
    }
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(9);
    Bytes noise(8192);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    // A TOLV header whose checksum is wrong.
    Bytes badTolv = s.stream;
    // Flipping a bit changes the byte whatever its value was, so the header can no longer match
    // its checksum.
    badTolv[23] ^= 1;
    for (const Bytes* data : {&h264, &noise, &badTolv}) {
        EXPECT_EQ(CallTypeFinder("application/x-qzstream", *data), 0u);
    }
}

TEST(TypeFind, SuggestsTheFormatsExtensions) {
    GstTypeFindFactory* factory = GST_TYPE_FIND_FACTORY(gst_registry_find_feature(
        gst_registry_get(), "application/x-qzstream", GST_TYPE_TYPE_FIND_FACTORY));
    ASSERT_NE(factory, nullptr);
    // The array belongs to the factory: it is not freed here, and the factory is released only
    // after the loop. It may be null when there are no extensions, and otherwise ends with a null
    // entry.
    const gchar* const* extensions = gst_type_find_factory_get_extensions(factory);
    std::string all;
    for (; extensions != nullptr && *extensions != nullptr; ++extensions) {
        all += std::string(*extensions) + " ";
    }
    // The order counts as well as the names, since the list is joined as it comes.
    EXPECT_EQ(all, "tolv new sh ");
    gst_object_unref(factory);
}

}  // namespace
}  // namespace qzgst_test
