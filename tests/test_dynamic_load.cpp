// A host that loads the built library at run time by file name and finds the
// three exports by name, as hosts on Windows do with LoadLibrary and
// GetProcAddress.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qztest {
namespace {

#if defined(_WIN32)
using Library = HMODULE;
Library Open(const char* name) {
    return LoadLibraryA(name);
}
// GetProcAddress returns a function pointer type; the cast gives this helper the same signature as
// the dlsym one, so the test needs no platform branches.
void* Find(Library lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
}
void Close(Library lib) {
    FreeLibrary(lib);
}
#else
using Library = void*;
Library Open(const char* name) {
    // RTLD_NOW resolves undefined symbols at load time, so an unresolved one fails here and not in
    // the middle of a call. RTLD_LOCAL keeps the library's names out of later lookups by other
    // libraries.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}
void* Find(Library lib, const char* name) {
    return dlsym(lib, name);
}
void Close(Library lib) {
    dlclose(lib);
}
#endif

// Fn can't be deduced from the arguments, so callers name it. Nothing checks it against the real
// export: a wrong type compiles and fails only when called.
template <typename Fn>
Fn Symbol(Library lib, const char* name) {
    return reinterpret_cast<Fn>(Find(lib, name));
}

TEST(DynamicLoad, PacksAFrameThroughSymbolsFoundByName) {
    Library lib = Open(QZSTREAM_LIBRARY_FILE);
    ASSERT_NE(lib, nullptr) << "cannot load " << QZSTREAM_LIBRARY_FILE;
    auto create = Symbol<QZ_CreateObject_fn>(lib, "QZ_CreateObject");
    auto input = Symbol<QZ_InputData_fn>(lib, "QZ_InputData");
    auto destroy = Symbol<QZ_DestroyObject_fn>(lib, "QZ_DestroyObject");
    // Fatal checks, since the pointers are called below.
    ASSERT_NE(create, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(destroy, nullptr);

    QZ_Coder* coder = nullptr;
    ASSERT_EQ(create(0, QZ_STREAM_TOLV, &coder), QZ_OK);
    ASSERT_NE(coder, nullptr);
    const Frame key = {.encodeType = 4,
                       .seq = 7,
                       .rate = 25,
                       .width = 704,
                       .height = 576,
                       .payload = FromHex("41 42 43 44 45")};
    QZ_FrameInfo rec = Record(key);
    EXPECT_EQ(input(coder, &rec), QZ_OK);
    ASSERT_EQ(rec.nOutLen, 45);
    // Compares the header only; byte 20 is 0x14 = 20 ms because the frame is wider than 500.
    EXPECT_EQ(ToHex(rec.pOutData, 24),
              "54 4F 4C 56 FD 00 00 FF 07 00 00 00 2D 00 00 00 B8 6C 4C 36 14 00 08 37");
    // Has to come after the last read of the output buffer and before the library is closed,
    // because the function's code is unmapped with it.
    destroy(coder);
    Close(lib);
}

}  // namespace
}  // namespace qztest
