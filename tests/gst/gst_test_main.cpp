// The main of the plugin's test programs. GStreamer is set up once a test
// runs (not while ctest lists them): the plugin from the build tree, a
// registry of the tests' own (GStreamer remembers a plugin that failed to
// load as blacklisted in its registry), and the leaks tracer on the plugin's
// own objects, checked when the program ends.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kOwnTypes = "GstQzMux,GstQzMuxPad,GstQzDemux";

class GstEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        g_setenv("GST_PLUGIN_PATH", QZGST_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY_1_0", QZGST_REGISTRY, TRUE);
#ifdef QZGST_LSAN_SUPPRESSIONS
        // A sanitized plugin cannot be loaded by the (unsanitized) scanner
        // GStreamer forks, so the registry is built in this process.
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
#endif
        if (g_getenv("GST_TRACERS") == nullptr) {
            g_setenv("GST_TRACERS", (std::string("leaks(filter=") + kOwnTypes + ")").c_str(), TRUE);
        }
        gst_init(nullptr, nullptr);
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "qzstream");
        ASSERT_NE(plugin, nullptr) << "the qzstream plugin is not in " QZGST_PLUGIN_DIR;
        gst_object_unref(plugin);
    }

    void TearDown() override {
        GList* tracers = gst_tracing_get_active_tracers();
        for (GList* l = tracers; l != nullptr; l = l->next) {
            if (!g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer")) {
                continue;
            }
            GstStructure* info = nullptr;
            g_signal_emit_by_name(l->data, "get-live-objects", &info);
            const GValue* list =
                info != nullptr ? gst_structure_get_value(info, "live-objects-list") : nullptr;
            const guint alive = list != nullptr ? gst_value_list_get_size(list) : 0;
            std::string names;
            for (guint i = 0; i < alive; ++i) {
                const GstStructure* o = gst_value_get_structure(gst_value_list_get_value(list, i));
                gchar* text = gst_structure_to_string(o);
                names += std::string("\n  ") + text;
                g_free(text);
            }
            EXPECT_EQ(alive, 0u) << "objects of the plugin still alive:" << names;
            if (info != nullptr) {
                gst_structure_free(info);
            }
        }
        g_list_free_full(tracers, gst_object_unref);
        gst_deinit();
    }
};

#ifdef QZGST_LSAN_SUPPRESSIONS
// LeakSanitizer and GLib read their settings as the process starts, so the
// program sets them and starts itself again, once: the suppressions of the
// system plugins' leaks (with full stacks, to see the module of a leak), and
// GLib's slice allocator replaced by malloc, so that a leaked buffer shows.
void SetUpSanitizers(char** argv) {
    if (std::getenv("QZGST_SANITIZERS_SET") != nullptr) {
        return;
    }
    std::string lsan = "suppressions=" QZGST_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0";
    if (const char* given = std::getenv("LSAN_OPTIONS")) {
        lsan = std::string(given) + ":" + lsan;
    }
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    setenv("G_SLICE", "always-malloc", 1);
    setenv("QZGST_SANITIZERS_SET", "1", 1);
    execv("/proc/self/exe", argv);  // (on failure, the run goes on as it is)
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QZGST_LSAN_SUPPRESSIONS
    SetUpSanitizers(argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);
    return RUN_ALL_TESTS();
}
