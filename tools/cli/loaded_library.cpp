// Which library holds a function, and its version (loaded_library.h).
#include "cli/loaded_library.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qztools {

#if !defined(_WIN32)
namespace {

// The version a shared object's file name carries after ".so.", when it is
// digits and dots.
std::string VersionOfName(const std::string& file) {
    const size_t at = file.rfind(".so.");
    if (at == std::string::npos) {
        return "unknown";
    }
    const std::string version = file.substr(at + 4);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) {
        return "unknown";
    }
    return version;
}

}  // namespace
#endif

LoadedLibrary LibraryOf(const void* address) {
    LoadedLibrary lib{"", "unknown"};
#if defined(_WIN32)
    // The file only: a DLL's version is in its version resource, not its name.
    HMODULE module = nullptr;
    char file[MAX_PATH];
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module) != 0 &&
        GetModuleFileNameA(module, file, sizeof file) != 0) {
        lib.file = file;
    }
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return lib;
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    lib.file = resolved != nullptr ? resolved : info.dli_fname;
    std::free(resolved);
    lib.version = VersionOfName(lib.file);
#endif
    return lib;
}

}  // namespace qztools
