/* Built with stdcall as the default convention (gcc's -mrtd, as MSVC's /Gz)
 * for 32-bit Windows: the header must still declare the exports and the
 * QZ_*_fn typedefs __cdecl, which the assignments to explicitly __cdecl
 * pointers check at compile time (an incompatible pointer type otherwise);
 * the calls through them then run against the DLL. */
#include <stdio.h>

#include "qzstream.h"

typedef int32_t(__cdecl* CdeclCreate)(uint32_t, int32_t, QZ_Coder**);
typedef int32_t(__cdecl* CdeclInput)(QZ_Coder*, QZ_FrameInfo*);
typedef void(__cdecl* CdeclDestroy)(QZ_Coder*);

int main(void) {
    CdeclCreate create = QZ_CreateObject;
    CdeclInput input = QZ_InputData;
    CdeclDestroy destroy = QZ_DestroyObject;
    QZ_CreateObject_fn createFn = create;
    QZ_InputData_fn inputFn = input;
    QZ_DestroyObject_fn destroyFn = destroy;
    QZ_Coder* coder = NULL;
    int i;
    for (i = 0; i < 1000; ++i) {
        if (createFn(0, QZ_STREAM_TOLV, &coder) != QZ_OK || coder == NULL ||
            inputFn(coder, NULL) != QZ_ERR_PARAM) {
            fprintf(stderr, "call %d went wrong\n", i);
            return 1;
        }
        destroyFn(coder);
    }
    printf("the exports and their typedefs are __cdecl under a stdcall default\n");
    return 0;
}
