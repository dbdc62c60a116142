// SIGINT and SIGTERM as the host tools take them: the first asks the run to
// end with what it has (a blocking read returns instead of restarting), the
// second ends the process at once, as the signal would.
#pragma once

namespace qztools {

// Installs the handlers; onFirst (async-signal-safe, or null) runs on the
// first signal.
void CatchInterrupts(void (*onFirst)());

// Whether a signal asked the run to end.
bool Interrupted();

}  // namespace qztools
