// The tools' SIGINT and SIGTERM handling (interrupt.h).
#include "cli/interrupt.h"

#include <csignal>

namespace qztools {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void (*g_onFirst)() = nullptr;

extern "C" void OnInterrupt(int signal) {
    if (g_interrupted != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_interrupted = 1;
    if (g_onFirst != nullptr) {
        g_onFirst();
    }
}

}  // namespace

void CatchInterrupts(void (*onFirst)()) {
    g_onFirst = onFirst;
#if defined(_WIN32)
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#else
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;  // no SA_RESTART: a read waiting for input returns
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() {
    return g_interrupted != 0;
}

}  // namespace qztools
