// The tools' signal handling (interrupt.h).
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <time.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qztools {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void (*g_onFirst)() = nullptr;

// Room for every output a tool writes at once (qzdump writes three).
constexpr int kMaxTemporaries = 8;
struct Temporary {
    volatile std::sig_atomic_t used;
    char name[4096];
};
Temporary g_temporaries[kMaxTemporaries];

void RemoveTemporaries() {
    for (Temporary& t : g_temporaries) {
        if (t.used != 0) {
#if defined(_WIN32)
            std::remove(t.name);
#else
            unlink(t.name);  // async-signal-safe, unlike remove()
#endif
        }
    }
}

// Ends the process as the signal's default action would, once the handler
// returns (the signal is blocked until then), with no temporary left.
void EndBySignal(int signal) {
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#if !defined(_WIN32)
// timeout(1) sends its signal to the child and then to the child's process
// group: a second signal this close to the first is the same request.
constexpr long long kRepeatNs = 500000000;
long long g_firstAtNs = 0;

long long MonotonicNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
#endif

extern "C" void OnInterrupt(int signal) {
    if (g_interrupted != 0) {
#if !defined(_WIN32)
        if (MonotonicNs() - g_firstAtNs < kRepeatNs) {
            return;
        }
#endif
        EndBySignal(signal);
        return;
    }
#if !defined(_WIN32)
    g_firstAtNs = MonotonicNs();
#endif
    g_interrupted = 1;
    if (g_onFirst != nullptr) {
        g_onFirst();
    }
}

#if !defined(_WIN32)
extern "C" void OnFatal(int signal) {
    EndBySignal(signal);
}
#else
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
    const int ends[] = {SIGINT, SIGTERM, SIGHUP};
    const int fatal[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;  // no SA_RESTART: a read waiting for input returns
    sigemptyset(&action.sa_mask);
    for (const int s : ends) {
        sigaddset(&action.sa_mask, s);  // one handler at a time
    }
    // What the caller set to be ignored stays so: SIGHUP under nohup, a
    // SIGPIPE ignored so that a write fails with EPIPE instead. SIGINT and
    // SIGTERM are taken even so (a background job starts with SIGINT ignored).
    auto install = [&](int s) {
        struct sigaction old = {};
        if (s == SIGINT || s == SIGTERM ||
            (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)) {
            sigaction(s, &action, nullptr);
        }
    };
    for (const int s : ends) {
        install(s);
    }
    action.sa_handler = OnFatal;
    for (const int s : fatal) {
        install(s);
    }
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

namespace {
ProcessSignals g_forwardTo = {nullptr, nullptr, nullptr};  // set in a loaded module only
}  // namespace

bool Interrupted() {
    if (g_forwardTo.interrupted != nullptr) {
        return g_forwardTo.interrupted();
    }
    return g_interrupted != 0;
}

int RegisterTemporary(const char* name) {
    if (g_forwardTo.registerTemporary != nullptr) {
        return g_forwardTo.registerTemporary(name);
    }
    const size_t length = std::strlen(name);
    for (int slot = 0; slot < kMaxTemporaries; ++slot) {
        Temporary& t = g_temporaries[slot];
        if (t.used == 0 && length < sizeof t.name) {
            std::memcpy(t.name, name, length + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);  // the name before the flag
            t.used = 1;
            return slot;
        }
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (g_forwardTo.forgetTemporary != nullptr) {
        g_forwardTo.forgetTemporary(slot);
        return;
    }
    if (slot >= 0 && slot < kMaxTemporaries) {
        g_temporaries[slot].used = 0;
    }
}

ProcessSignals OwnProcessSignals() {
    return {Interrupted, RegisterTemporary, ForgetTemporary};
}

void UseProcessSignals(const ProcessSignals& tool) {
    g_forwardTo = tool;
}

}  // namespace qztools
