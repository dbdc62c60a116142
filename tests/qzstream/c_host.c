/* A C99 host: the public headers compile as C and the exports link from C. */
#include <stdio.h>
#include <string.h>

#include "qzstream.h"
#include "qzstream_rules.h"

/* Packs one key video frame through the exported calls, compares the packet byte for byte, then
   reuses the same record with no payload to check the refusal path. One coder serves both calls
   and is destroyed on each exit after its creation. The exit code is 0 only when every check
   holds. */
int main(void) {
    static const uint8_t payload[5] = {0x41, 0x42, 0x43, 0x44, 0x45};
    /* 45 bytes: a 32-byte header, the 5 payload bytes and an 8-byte trailer. The length, 0x2D,
       stands in both header and trailer; 704 / 8 = 0x58 and 576 / 8 = 0x48 carry the size. */
    static const uint8_t expected[45] = {
        0x54, 0x4F, 0x4C, 0x56, 0xFD, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00,
        0x00, 0xB8, 0x6C, 0x4C, 0x36, 0x14, 0x00, 0x08, 0x37, 0x80, 0x02, 0x58, 0x48, 0x81, 0x00,
        0x08, 0x19, 0x41, 0x42, 0x43, 0x44, 0x45, 0x74, 0x6F, 0x6C, 0x76, 0x2D, 0x00, 0x00, 0x00};
    QZ_Coder* coder = NULL;
    QZ_FrameInfo frame;
    int32_t status;
    int32_t packed;

    if (QZ_CreateObject(0, QZ_STREAM_TOLV, &coder) != QZ_OK || coder == NULL) {
        fprintf(stderr, "no TOLV coder\n");
        return 1;
    }
    memset(&frame, 0, sizeof frame);
    frame.nMediaType = QZ_MEDIA_VIDEO;
    frame.nSubType = QZ_FRAME_KEY;
    frame.nEncodeType = 4;
    frame.pInData = payload;
    frame.nInLen = sizeof payload;
    frame.nFrameSeq = 7;
    frame.nFrameRate = 25;
    frame.nWidth = 704;
    frame.nHeight = 576;
    frame.nYear = 2013;
    frame.nMonth = 9;
    frame.nDay = 6;
    frame.nHour = 6;
    frame.nMinute = 50;
    frame.nSecond = 56;

    status = QZ_InputData(coder, &frame);
    /* The length is tested first, so memcmp never runs on a packet of another size. */
    if (status != QZ_OK || frame.nOutLen != (int32_t)sizeof expected ||
        memcmp(frame.pOutData, expected, sizeof expected) != 0) {
        fprintf(stderr, "status %d, length %d: packet differs\n", (int)status, (int)frame.nOutLen);
        QZ_DestroyObject(coder);
        return 1;
    }
    /* Saved now because the refused call below overwrites nOutLen. */
    packed = frame.nOutLen;

    /* The rules header, from C: an empty TOLV frame is refused, and says why. */
    frame.nInLen = 0;
    /* A refusal still returns QZ_OK; only nOutLen tells. Width 4000 / 8 = 500 keeps its low byte,
       244, and 244 * 8 = 1952. */
    if (QZ_CheckFrame(QZ_STREAM_TOLV, &frame, frame.pOutData) != QZ_REFUSED_EMPTY_PAYLOAD ||
        QZ_InputData(coder, &frame) != QZ_OK || frame.nOutLen != QZ_OUT_REFUSED ||
        strcmp(QZ_RefusalName(QZ_REFUSED_EMPTY_PAYLOAD), "empty payload") != 0 ||
        QZ_CarriedWidth(QZ_STREAM_TOLV, 4000) != 1952) {
        fprintf(stderr, "the rules header disagrees with the library\n");
        QZ_DestroyObject(coder);
        return 1;
    }
    QZ_DestroyObject(coder);
    printf("C host: %d-byte TOLV packet as expected (record size %u)\n", (int)packed,
           (unsigned)sizeof(QZ_FrameInfo));
    return 0;
}
