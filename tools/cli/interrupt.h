// The signals a terminal or the system sends, as the host tools take them.
// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) ask the run
// to end with what it has: a blocking read returns instead of restarting,
// and the outputs are completed and committed. A second one a moment later
// ends the process at once, as the signal would. SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM and SIGPIPE end the process as they would by default, but remove
// the temporary files first, so that no output is left half written. SIGXFSZ
// is ignored: a file past the size limit is a failed write (EFBIG) that the
// tool reports like any other.
#pragma once

namespace qztools {

// Installs the handlers; onFirst (async-signal-safe, or null) runs on the
// first signal that asks the run to end.
void CatchInterrupts(void (*onFirst)());

// Whether a signal asked the run to end.
bool Interrupted();

// The temporary files a signal that ends the process removes first: an
// output registers its temporary's name once created and forgets it once
// renamed or removed. Returns the slot to forget, or -1 when every slot is
// taken or the name is too long (the file is then left to the normal path).
int RegisterTemporary(const char* name);
void ForgetTemporary(int slot);

// A module a tool loads (qzdump's FFmpeg parts) links its own copy of this
// state, which no signal reaches: the tool hands it these, and the module's
// Interrupted, RegisterTemporary and ForgetTemporary then answer with the
// tool's own, so that a signal ends the module's waits and removes the
// temporaries of the outputs it writes.
struct ProcessSignals {
    bool (*interrupted)();
    int (*registerTemporary)(const char* name);
    void (*forgetTemporary)(int slot);
};
ProcessSignals OwnProcessSignals();                  // this copy's, for the tool to hand on
void UseProcessSignals(const ProcessSignals& tool);  // in the module

}  // namespace qztools
