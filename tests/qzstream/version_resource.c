/* The header's version against the version resource of the qzstream.dll
 * beside this program: QZ_VERSION_STRING must be its ProductVersion and
 * FileVersion strings, QZ_VERSION_MAJOR/MINOR/PATCH its fixed file version. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "qzstream.h"

/* Looks up one string of the resource and compares it with QZ_VERSION_STRING byte by byte, so
   "1.2" and "1.2.0" would differ. Returns 1 on a match and 0 after printing the reason. */
static int check_string(void* info, const char* key) {
    /* The fixed part of the path takes 25 characters, which leaves 38 for key beside the
       terminator; "ProductVersion" needs 14. */
    char path[64];
    char* value = NULL;
    UINT size = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", key);
    /* On success value points into the info block instead of a copy, so the block must outlive the
       comparison. */
    if (!VerQueryValueA(info, path, (void**)&value, &size) || size == 0) {
        fprintf(stderr, "qzstream.dll has no %s\n", key);
        return 0;
    }
    if (strcmp(value, QZ_VERSION_STRING) != 0) {
        fprintf(stderr, "%s is \"%s\", the header says \"%s\"\n", key, value, QZ_VERSION_STRING);
        return 0;
    }
    return 1;
}

int main(void) {
    char dll[MAX_PATH];
    DWORD handle = 0;
    DWORD size;
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    int ok;
    char* slash;

    /* qzstream.dll is the one this program loaded, beside it. */
    if (GetModuleFileNameA(GetModuleHandleA("qzstream.dll"), dll, sizeof dll) == 0) {
        if (GetModuleFileNameA(NULL, dll, sizeof dll) == 0) {
            return 1;
        }
        slash = strrchr(dll, '\\');
        strcpy(slash != NULL ? slash + 1 : dll, "qzstream.dll");
    }
    size = GetFileVersionInfoSizeA(dll, &handle);
    /* A size of 0 means there is no version resource; info then stays NULL and shares the error
       exit below. */
    info = size != 0 ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoA(dll, 0, size, info)) {
        fprintf(stderr, "no version resource in %s\n", dll);
        return 1;
    }
    /* A ProductVersion mismatch skips the FileVersion check, but the fixed version below is still
       examined. */
    ok = check_string(info, "ProductVersion") && check_string(info, "FileVersion");
    /* The root block "\\" holds the binary version, two 16-bit numbers to a DWORD: 1.2.3 has
       0x00010002 in the MS half and 3 in the high word of LS. */
    if (!VerQueryValueA(info, "\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed) {
        fprintf(stderr, "no fixed file version in %s\n", dll);
        ok = 0;
    } else if (HIWORD(fixed->dwProductVersionMS) != QZ_VERSION_MAJOR ||
               LOWORD(fixed->dwProductVersionMS) != QZ_VERSION_MINOR ||
               HIWORD(fixed->dwProductVersionLS) != QZ_VERSION_PATCH ||
               fixed->dwFileVersionMS != fixed->dwProductVersionMS ||
               fixed->dwFileVersionLS != fixed->dwProductVersionLS) {
        fprintf(stderr, "fixed version %u.%u.%u, the header says %d.%d.%d\n",
                (unsigned)HIWORD(fixed->dwProductVersionMS),
                (unsigned)LOWORD(fixed->dwProductVersionMS),
                (unsigned)HIWORD(fixed->dwProductVersionLS), QZ_VERSION_MAJOR, QZ_VERSION_MINOR,
                QZ_VERSION_PATCH);
        ok = 0;
    }
    /* Only now, because fixed points into this block. */
    free(info);
    /* Linked, not only read: the exports resolve from this DLL. */
    QZ_DestroyObject(NULL);
    if (ok) {
        printf("qzstream.dll %s, as the header says (%d)\n", QZ_VERSION_STRING, QZ_VERSION_NUMBER);
    }
    return ok ? 0 : 1;
}
