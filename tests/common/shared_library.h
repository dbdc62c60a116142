// Loads a built library at run time by file name and finds its functions by
// name, as a host that does not link it does: LoadLibrary and GetProcAddress
// on Windows, dlopen and dlsym elsewhere. For the tests of both libraries.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qztest {

class SharedLibrary {
  public:
    explicit SharedLibrary(const char* file) {
#if defined(_WIN32)
        m_handle = LoadLibraryA(file);
#else
        m_handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~SharedLibrary() {
        if (m_handle != nullptr) {
#if defined(_WIN32)
            FreeLibrary(m_handle);
#else
            dlclose(m_handle);
#endif
        }
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Loaded() const {
        return m_handle != nullptr;
    }

    // The function of that name as type Fn, or null.
    template <typename Fn>
    Fn Find(const char* name) const {
#if defined(_WIN32)
        // Through a pointer to any function: GetProcAddress returns FARPROC.
        using AnyFunction = void (*)();
        return reinterpret_cast<Fn>(reinterpret_cast<AnyFunction>(GetProcAddress(m_handle, name)));
#else
        return reinterpret_cast<Fn>(dlsym(m_handle, name));
#endif
    }

  private:
#if defined(_WIN32)
    HMODULE m_handle = nullptr;
#else
    void* m_handle = nullptr;
#endif
};

}  // namespace qztest
