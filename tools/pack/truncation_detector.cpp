// The demuxer-log watcher (truncation_detector.h).
#include "pack/truncation_detector.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qztools {
namespace {

struct Errors {
    std::mutex lock;
    std::map<const void*, LoggedErrors> byContext;
};

Errors& TheErrors() {
    static Errors errors;
    return errors;
}

// Warnings that mean damage: the MPEG-TS demuxer's for a PES packet whose
// bytes do not make the length its header gives (cut short or run over).
bool IsDamageWarning(const char* format) {
    return std::strstr(format, "PES packet size mismatch") != nullptr;
}

// The MPEG-TS demuxer's debug line for a packet whose continuity counter
// skips: a loss, unless it restarts at 0, as where two streams were joined.
void NoteContinuity(void* context, const char* format, va_list args) {
    if (std::strstr(format, "Continuity check failed") == nullptr) {
        return;
    }
    char text[128];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    int pid = 0, expected = 0, got = 0;
    if (std::sscanf(text, "Continuity check failed for pid %d expected %d got %d", &pid, &expected,
                    &got) == 3 &&
        got != 0) {
        Errors& errors = TheErrors();
        const std::lock_guard<std::mutex> hold(errors.lock);
        ++errors.byContext[context].lossesByPid[pid];
    }
}

void LogCallback(void* context, int level, const char* format, va_list args) {
    if (context != nullptr) {
        const AVClass* cls = *static_cast<const AVClass* const*>(context);
        const AVClassCategory category =
            cls->get_category != nullptr ? cls->get_category(context) : cls->category;
        if (category == AV_CLASS_CATEGORY_DECODER) {
            return;
        }
        if (category == AV_CLASS_CATEGORY_DEMUXER && level == AV_LOG_DEBUG) {
            NoteContinuity(context, format, args);
        }
        if (category == AV_CLASS_CATEGORY_DEMUXER &&
            (level <= AV_LOG_ERROR || (level <= AV_LOG_WARNING && IsDamageWarning(format)))) {
            char text[256];
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(text, sizeof text, format, copy);
            va_end(copy);
            std::string message = text;
            while (!message.empty() && (message.back() == '\n' || message.back() == '.')) {
                message.pop_back();
            }
            Errors& errors = TheErrors();
            const std::lock_guard<std::mutex> hold(errors.lock);
            LoggedErrors& entry = errors.byContext[context];
            ++entry.count;
            entry.last = message;
        }
    }
    av_log_default_callback(context, level, format, args);
}

}  // namespace

void WatchDemuxerLog() {
    av_log_set_callback(LogCallback);
}

LoggedErrors DemuxerErrors(const AVFormatContext* ctx) {
    Errors& errors = TheErrors();
    const std::lock_guard<std::mutex> hold(errors.lock);
    const auto it = errors.byContext.find(ctx);
    return it == errors.byContext.end() ? LoggedErrors{} : it->second;
}

}  // namespace qztools
