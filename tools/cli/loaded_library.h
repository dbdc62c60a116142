// Which shared library a running tool loaded, and its version: found from
// the address of one of the library's functions, so a --version line names
// the library actually in use, not the one the tool was compiled against.
#pragma once

#include <string>
#include <vector>

namespace qztools {

struct LoadedLibrary {
    std::string file;     // the file it was loaded from, links resolved; empty when unknown
    std::string version;  // "1.1.0" from a name like libqzstream.so.1.1.0; "unknown" otherwise
};

// The library that holds the function at address.
LoadedLibrary LibraryOf(const void* address);

// A module of the program's own (a shared object it loads when a job needs
// it, not at start-up): file is looked for in each of folders, given relative
// to the folder the running executable is in ("" for that folder itself), and
// the first that exists is loaded, with what it needs. Null when none could
// be, with why in error (the loader's message for a file that exists, such
// as a library of its own that is missing). The module stays loaded until
// the process ends.
void* LoadProgramModule(const std::string& file, const std::vector<std::string>& folders,
                        std::string& error);

// A function the module exports by its C name; null when it has none.
using ModuleFunction = void (*)();
ModuleFunction FindModuleFunction(void* module, const char* name);

}  // namespace qztools
