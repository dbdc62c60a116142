// The tools' SIGINT and SIGTERM handling (interrupt.h).
#include "cli/interrupt.h"

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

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

#if defined(_WIN32)
// Ctrl-C and Ctrl-Break, on a thread of their own: the first asks the run to
// end; the second goes on to the default handler, which ends the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || g_interrupted != 0) {
        return FALSE;
    }
    g_interrupted = 1;
    if (g_onFirst != nullptr) {
        g_onFirst();
    }
    return TRUE;
}
#endif

}  // namespace

void CatchInterrupts(void (*onFirst)()) {
    g_onFirst = onFirst;
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::signal(SIGTERM, OnInterrupt);  // raised only by the program itself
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
