/*
 * Example host that loads qzstream at run time instead of linking it: it opens
 * the library by file name, finds the three exports by name and packs one
 * TOLV key frame through them. LoadLibrary and GetProcAddress on Windows,
 * dlopen and dlsym elsewhere.
 *
 *   load_library            Windows: qzstream.dll, found beside the program
 *   load_library [LIBRARY]  elsewhere: LIBRARY, or libqzstream.so.1 on the
 *                           loader's search path
 */
#include <stdio.h>
#include <string.h>

#include "qzstream.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int pack_key_frame(QZ_CreateObject_fn create, QZ_InputData_fn input,
                          QZ_DestroyObject_fn destroy) {
    static const uint8_t payload[5] = {0x41, 0x42, 0x43, 0x44, 0x45};
    QZ_Coder* coder = NULL;
    QZ_FrameInfo f;
    int ok;
    if (create(0, QZ_STREAM_TOLV, &coder) != QZ_OK || coder == NULL) {
        fprintf(stderr, "no TOLV coder\n");
        return 1;
    }
    memset(&f, 0, sizeof f);
    f.nMediaType = QZ_MEDIA_VIDEO;
    f.nSubType = QZ_FRAME_KEY;
    f.nEncodeType = 4;
    f.pInData = payload;
    f.nInLen = sizeof payload;
    f.nFrameRate = 25;
    f.nWidth = 704;
    f.nHeight = 576;
    /* 24-byte header, 8-byte extension, the payload, 8-byte trailer. */
    ok = input(coder, &f) == QZ_OK && f.nOutLen == 24 + 8 + (int32_t)sizeof payload + 8;
    destroy(coder);
    printf(ok ? "packed a %d-byte TOLV packet\n" : "unexpected packet length %d\n", (int)f.nOutLen);
    return ok ? 0 : 1;
}

#if defined(_WIN32)
/* GetProcAddress returns a FARPROC; a cast through void (*)(void), which
 * stands for any function, tells gcc the type change is meant. */
typedef void (*AnyFunction)(void);

int main(void) {
    int status = 1;
    HMODULE dll = LoadLibraryA("qzstream.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load qzstream.dll (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    QZ_CreateObject_fn create =
        (QZ_CreateObject_fn)(AnyFunction)GetProcAddress(dll, "QZ_CreateObject");
    QZ_InputData_fn input = (QZ_InputData_fn)(AnyFunction)GetProcAddress(dll, "QZ_InputData");
    QZ_DestroyObject_fn destroy =
        (QZ_DestroyObject_fn)(AnyFunction)GetProcAddress(dll, "QZ_DestroyObject");
    if (create != NULL && input != NULL && destroy != NULL) {
        status = pack_key_frame(create, input, destroy);
    } else {
        fprintf(stderr, "qzstream.dll lacks an export\n");
    }
    FreeLibrary(dll);
    return status;
}
#else
/* dlsym returns a void*, which ISO C cannot cast to a function pointer
 * (gcc -Wpedantic says so); POSIX makes copying its bytes valid. */
static int find(void* lib, const char* name, void* fn, size_t size) {
    void* symbol = dlsym(lib, name);
    if (symbol == NULL || size != sizeof symbol) {
        return 0;
    }
    memcpy(fn, &symbol, size);
    return 1;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "libqzstream.so.1";
    int status = 1;
    QZ_CreateObject_fn create;
    QZ_InputData_fn input;
    QZ_DestroyObject_fn destroy;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    if (find(lib, "QZ_CreateObject", &create, sizeof create) &&
        find(lib, "QZ_InputData", &input, sizeof input) &&
        find(lib, "QZ_DestroyObject", &destroy, sizeof destroy)) {
        status = pack_key_frame(create, input, destroy);
    } else {
        fprintf(stderr, "%s lacks an export\n", path);
    }
    dlclose(lib);
    return status;
}
#endif
