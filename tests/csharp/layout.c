/* The records the C# binding declares, as a C compiler lays them out: each
 * F(record, field) is that field's offset, each S(record) the record's size.
 * layout.cmake compiles this file to assembly for one target (no program is
 * run, so a cross compiler serves as well) and pairs the numbers with the
 * names below, in order. */
#include <stddef.h>
#include <stdint.h>

#include "qzread.h"
#include "qzstream.h"

#define F(record, field) (uint32_t) offsetof(record, field)
#define S(record) (uint32_t)sizeof(record)

const uint32_t qz_layout[] = {
    S(QZ_FrameInfo),
    F(QZ_FrameInfo, nMediaType),
    F(QZ_FrameInfo, nSubType),
    F(QZ_FrameInfo, nReserved0),
    F(QZ_FrameInfo, nEncodeType),
    F(QZ_FrameInfo, pOutData),
    F(QZ_FrameInfo, nOutLen),
    F(QZ_FrameInfo, pInData),
    F(QZ_FrameInfo, nInLen),
    F(QZ_FrameInfo, nFrameSeq),
    F(QZ_FrameInfo, nVideoAttr),
    F(QZ_FrameInfo, nFrameRate),
    F(QZ_FrameInfo, nReserved1),
    F(QZ_FrameInfo, nWidth),
    F(QZ_FrameInfo, nHeight),
    F(QZ_FrameInfo, nSampleRate),
    F(QZ_FrameInfo, nReserved2),
    F(QZ_FrameInfo, nAudioAttr),
    F(QZ_FrameInfo, nYear),
    F(QZ_FrameInfo, nMonth),
    F(QZ_FrameInfo, nDay),
    F(QZ_FrameInfo, nHour),
    F(QZ_FrameInfo, nMinute),
    F(QZ_FrameInfo, nSecond),
    S(QZR_Packet),
    F(QZR_Packet, offset),
    F(QZR_Packet, payload),
    F(QZR_Packet, payloadSize),
    F(QZR_Packet, size),
    F(QZR_Packet, kind),
    F(QZR_Packet, type),
    F(QZR_Packet, fields),
    F(QZR_Packet, number),
    F(QZR_Packet, packedTime),
    F(QZR_Packet, clock),
    F(QZR_Packet, width),
    F(QZR_Packet, height),
    F(QZR_Packet, frameRate),
    F(QZR_Packet, encoding),
    F(QZR_Packet, rateCode),
    F(QZR_Packet, attribute),
    S(QZR_Problem),
    F(QZR_Problem, offset),
    F(QZR_Problem, length),
    F(QZR_Problem, kind),
    F(QZR_Problem, message),
    S(QZR_Time),
    F(QZR_Time, year),
    F(QZR_Time, month),
    F(QZR_Time, day),
    F(QZR_Time, hour),
    F(QZR_Time, minute),
    F(QZR_Time, second),
};
