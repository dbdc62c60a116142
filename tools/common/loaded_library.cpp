/*
 * Tells which shared object holds a given address and reads the version out of its file name.
 * LibraryOf asks the dynamic linker for the file, follows symlinks to the real name, and
 * VersionOfName parses that; on Windows or a failed lookup the file stays empty and the version
 * "unknown".
 */
#include "common/loaded_library.h"

#include <cstdlib>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace qztools {
namespace {

// The version a shared object's file name carries after ".so.", when it is
// digits and dots.
std::string VersionOfName(const std::string& file) {
    const size_t at = file.rfind(".so.");
    if (at == std::string::npos) {
        return "unknown";
    }
    // Skips the four characters of ".so.": "libx.so.61.7" gives "61.7".
    const std::string version = file.substr(at + 4);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) {
        return "unknown";
    }
    return version;
}

}  // namespace

LoadedLibrary LibraryOf(const void* address) {
    LoadedLibrary lib{"", "unknown"};
#if !defined(_WIN32)
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return lib;
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    lib.file = resolved != nullptr ? resolved : info.dli_fname;
    std::free(resolved);
    lib.version = VersionOfName(lib.file);
#else
    (void)address;
#endif
    return lib;
}

}  // namespace qztools
