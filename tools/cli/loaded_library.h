// Which shared library a running tool loaded, and its version: found from
// the address of one of the library's functions, so a --version line names
// the library actually in use, not the one the tool was compiled against.
#pragma once

#include <string>

namespace qztools {

struct LoadedLibrary {
    std::string file;     // the file it was loaded from, links resolved; empty when unknown
    std::string version;  // "1.1.0" from a name like libqzstream.so.1.1.0; "unknown" otherwise
};

// The library that holds the function at address.
LoadedLibrary LibraryOf(const void* address);

}  // namespace qztools
