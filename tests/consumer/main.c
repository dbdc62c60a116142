/* Packs one New predicted frame through the installed library. */
#include <stdio.h>
#include <string.h>

#include "qzstream.h"

int main(void) {
    static const uint8_t payload[2] = {0x10, 0x11};
    static const uint8_t expected[10] = {0x00, 0x00, 0x01, 0xFA, 0x02,
                                         0x00, 0x00, 0x00, 0x10, 0x11};
    QZ_Coder* coder = NULL;
    QZ_FrameInfo f;
    int ok;
    if (QZ_CreateObject(0, QZ_STREAM_NEW, &coder) != QZ_OK || coder == NULL) {
        return 1;
    }
    /* Clears the fields not set below, so the library reads no indeterminate values. */
    memset(&f, 0, sizeof f);
    f.nMediaType = QZ_MEDIA_VIDEO;
    f.nSubType = QZ_FRAME_PREDICTED;
    f.nEncodeType = 1;
    f.pInData = payload;
    f.nInLen = sizeof payload;
    /* The length is checked before memcmp, which therefore stays within the packet: 8 header bytes
       and 2 of payload. The result is settled before the coder that owns pOutData is destroyed. */
    ok = QZ_InputData(coder, &f) == QZ_OK && f.nOutLen == (int32_t)sizeof expected &&
         memcmp(f.pOutData, expected, sizeof expected) == 0;
    QZ_DestroyObject(coder);
    puts(ok ? "consumer: packet as expected" : "consumer: packet differs");
    return ok ? 0 : 1;
}
