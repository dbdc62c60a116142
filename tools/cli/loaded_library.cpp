// Which library holds a function, and its version (loaded_library.h).
#include "cli/loaded_library.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qztools {

#if !defined(_WIN32)
namespace {

// The version a shared object's file name carries after ".so.", when it is
// digits and dots.
std::string VersionOfName(const std::string& file) {
    // The last ".so." counts, and the 4 skips its own characters: "libqzstream.so.1.1.0" gives
    // "1.1.0", while a plain "libqzstream.so" has no such part and gives "unknown".
    const size_t at = file.rfind(".so.");
    if (at == std::string::npos) {
        return "unknown";
    }
    const std::string version = file.substr(at + 4);
    // One character other than a digit or a dot rejects the whole suffix, so "1.2-rc" gives
    // "unknown" rather than "1.2".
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
    // The address may lie anywhere inside the module. The reference count is left unchanged, so
    // the handle is only borrowed and must not be freed here.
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
    // The loader often opens a short link such as libqzstream.so.1; the file it leads to carries
    // the full version, so links are resolved before the name is parsed. If that fails, the
    // loader's own name serves, and free accepts the null.
    char* resolved = realpath(info.dli_fname, nullptr);
    lib.file = resolved != nullptr ? resolved : info.dli_fname;
    std::free(resolved);
    lib.version = VersionOfName(lib.file);
#endif
    return lib;
}

namespace {

// The folder the running executable is in, with its separator; empty when
// it cannot be told.
std::string ProgramFolder() {
#if defined(_WIN32)
    char file[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, file, sizeof file);
    // A return equal to the buffer size means the path was cut short; it is treated as unknown.
    const std::string path = n != 0 && n < sizeof file ? std::string(file, n) : std::string();
    const size_t separator = path.find_last_of("\\/");
#else
    char* resolved = realpath("/proc/self/exe", nullptr);
    const std::string path = resolved != nullptr ? resolved : "";
    std::free(resolved);
    const size_t separator = path.rfind('/');
#endif
    // The separator is kept, so callers can append a name directly: "/opt/bin/tool" gives
    // "/opt/bin/".
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool FileExists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

}  // namespace

void* LoadProgramModule(const std::string& file, const std::vector<std::string>& folders,
                        std::string& error) {
    const std::string here = ProgramFolder();
    if (here.empty()) {
        error = "the folder of the running program is unknown, where " + file + " would be";
        return nullptr;
    }
    std::string looked;
    for (const std::string& folder : folders) {
        const std::string path = here + (folder.empty() ? "" : folder + "/") + file;
        looked += (looked.empty() ? "" : ", ") + path;
        // Only a missing file moves the search on; one that exists but fails to load ends it with
        // the loader's error, and later folders are not tried.
        if (!FileExists(path)) {
            continue;
        }
#if defined(_WIN32)
        // What the module imports is looked for beside it first.
        if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            return module;
        }
        error = path + ": cannot be loaded (Windows error " + std::to_string(GetLastError()) + ")";
#else
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL
        // keeps the module's symbols from resolving those of libraries loaded afterwards.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return module;
        }
        // Reading dlerror also clears it, so it is called once and its result kept.
        const char* why = dlerror();
        error = why != nullptr ? why : path + ": cannot be loaded";
#endif
        return nullptr;
    }
    error = "no " + file + " (looked for " + looked + ")";
    return nullptr;
}

ModuleFunction FindModuleFunction(void* module, const char* name) {
#if defined(_WIN32)
    // The type is a placeholder: the caller must cast the result to the function's real signature
    // before calling it.
    return reinterpret_cast<ModuleFunction>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return reinterpret_cast<ModuleFunction>(dlsym(module, name));
#endif
}

}  // namespace qztools
