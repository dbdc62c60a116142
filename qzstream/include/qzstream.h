/*
 * qzstream - packs encoded audio and video frames into TOLV, New and Sh packets.
 *
 * The whole interface is three functions. A host creates a coder for one stream
 * format, hands it one frame at a time through a QZ_FrameInfo record, and reads
 * the finished packet bytes from a buffer the coder owns. The library does no
 * I/O, keeps no global state, takes no locks and starts no threads.
 *
 * Threading: one coder must be driven by one thread at a time. Different coders
 * share nothing and may be used from different threads at once.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef QZSTREAM_H
#define QZSTREAM_H

#include <stdint.h>

/* QZ_API marks the three exported functions; QZ_CALL is their calling
 * convention, __cdecl on 32-bit Windows (written out, so a host compiled
 * with another default, such as MSVC's /Gz, still calls them right) and
 * nothing elsewhere; QZ_NOEXCEPT tells C++ callers that no exception ever
 * leaves them. Hosts that load the library at run time only need the
 * typedefs below. */
#if defined(_WIN32)
#if defined(QZSTREAM_BUILD)
#define QZ_API __declspec(dllexport)
#else
#define QZ_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QZ_CALL __cdecl
#else
#define QZ_CALL
#endif

#if defined(__cplusplus)
#define QZ_NOEXCEPT noexcept
extern "C" {
#else
#define QZ_NOEXCEPT
#endif

/* QZ_VERSION_MAJOR, _MINOR, _PATCH, QZ_VERSION_NUMBER (major * 10000 +
 * minor * 100 + patch) and QZ_VERSION_STRING: this header's version, which
 * the build writes from the project's. The DLL's version resource carries
 * the same. */
#include "qzstream_version.h"

/* Status codes returned by the exports. */
#define QZ_OK 0
#define QZ_ERR_NOMEM (-12) /* memory ran out while a coder was being built */
#define QZ_ERR_PARAM (-13) /* a missing or out-of-range argument */

/* Stream types: the second argument of QZ_CreateObject. */
#define QZ_STREAM_NEW 4
#define QZ_STREAM_SH 5
#define QZ_STREAM_TOLV 8

/* Media types: QZ_FrameInfo.nMediaType. Any other value produces nothing. */
#define QZ_MEDIA_VIDEO 1u
#define QZ_MEDIA_AUDIO 2u

/* Video frame kinds: QZ_FrameInfo.nSubType. */
#define QZ_FRAME_KEY 0u
#define QZ_FRAME_PREDICTED 1u

/* The largest nInLen accepted; a longer input is rejected with QZ_ERR_PARAM. */
#define QZ_MAX_INPUT_LEN 921599u

/* nOutLen when the coder refused the frame. */
#define QZ_OUT_REFUSED (-1)

/*
 * One input frame and, after QZ_InputData, where its packet bytes are.
 *
 * The host owns the record and fills the input fields before each call; the
 * library writes only pOutData and nOutLen. The field order and widths are
 * part of the interface: 64 bytes with 4-byte pointers, 80 with 8-byte ones.
 * Fields a format does not use are ignored by it.
 */
typedef struct QZ_FrameInfo {
    uint32_t nMediaType;     /* QZ_MEDIA_VIDEO or QZ_MEDIA_AUDIO */
    uint32_t nSubType;       /* video: QZ_FRAME_KEY or QZ_FRAME_PREDICTED */
    uint32_t nReserved0;     /* never read */
    uint32_t nEncodeType;    /* the host's encoding code; each format maps it */
    const uint8_t* pOutData; /* out: the coder's buffer start, where the packet starts */
    int32_t nOutLen;         /* out: packet length; 0 = nothing yet; -1 = refused */
    const uint8_t* pInData;  /* in: the encoded frame */
    uint32_t nInLen;         /* in: its length, at most QZ_MAX_INPUT_LEN */
    uint32_t nFrameSeq;      /* frame sequence number (TOLV) */
    uint32_t nVideoAttr;     /* small video attribute (TOLV, New) */
    uint8_t nFrameRate;      /* video frames per second */
    uint8_t nReserved1;      /* never read */
    uint16_t nWidth;         /* picture width in pixels */
    uint16_t nHeight;        /* picture height in pixels */
    uint16_t nSampleRate;    /* audio sample rate in Hz */
    uint8_t nReserved2;      /* never read */
    uint8_t nAudioAttr;      /* audio attribute byte (TOLV) */
    uint16_t nYear;          /* frame time: full year, e.g. 2013 */
    uint16_t nMonth;         /* 1 to 12 */
    uint16_t nDay;           /* 1 to 31 */
    uint16_t nHour;          /* 0 to 23 */
    uint16_t nMinute;        /* 0 to 59 */
    uint16_t nSecond;        /* 0 to 59 */
} QZ_FrameInfo;

/* A coder, opaque to the host. */
typedef struct QZ_Coder QZ_Coder;

/*
 * QZ_CreateObject: builds a coder for one stream type.
 *   reserved   ignored.
 *   streamType QZ_STREAM_NEW, QZ_STREAM_SH or QZ_STREAM_TOLV.
 *   ppCoder    where the handle is stored; must not be NULL.
 * Returns QZ_OK with the new handle in *ppCoder; for an unsupported stream type
 * also QZ_OK, with NULL in *ppCoder (callers rely on that status), so a host
 * checks the handle as well as the status:
 *     if (QZ_CreateObject(0, type, &coder) != QZ_OK || coder == NULL) ...
 * (QZ_StreamTypeSupported in qzstream_rules.h tells beforehand). Returns
 * QZ_ERR_PARAM when ppCoder is NULL and QZ_ERR_NOMEM when memory ran out; in
 * both cases *ppCoder is not written and nothing stays allocated. The host
 * owns the handle and releases it with QZ_DestroyObject. A coder allocates
 * about 1 MiB here and nothing afterwards.
 */
QZ_API int32_t QZ_CALL QZ_CreateObject(uint32_t reserved, int32_t streamType,
                                       QZ_Coder** ppCoder) QZ_NOEXCEPT;

/*
 * QZ_InputData: packs one frame.
 *   pCoder a handle from QZ_CreateObject.
 *   pFrame the host's record; pInData/nInLen name the frame bytes, which the
 *          library only reads.
 * Returns QZ_ERR_PARAM when pCoder or pFrame is NULL, nInLen is above
 * QZ_MAX_INPUT_LEN, or pInData points into the coder's own output buffer or
 * its nInLen bytes reach into it (a packet of this coder fed back as input);
 * the record and the coder are then left untouched.
 * Otherwise returns QZ_OK and sets pFrame->nOutLen: the packet length, 0 when
 * nothing was produced (an unknown media type, or Sh video still filling a
 * packet), or QZ_OUT_REFUSED. Whenever the coder was called (also when it
 * refused the frame), it sets pFrame->pOutData: pOutData is the coder's buffer
 * start, the same address on every call; the packet starts there. An unknown
 * media type calls no coder and leaves pOutData as it was. The packet bytes
 * stay valid until the next QZ_InputData or QZ_DestroyObject on the same
 * coder, and must be copied out, not passed back as input. Why a frame gets
 * QZ_ERR_PARAM or QZ_OUT_REFUSED: QZ_CheckFrame in qzstream_rules.h.
 */
QZ_API int32_t QZ_CALL QZ_InputData(QZ_Coder* pCoder, QZ_FrameInfo* pFrame) QZ_NOEXCEPT;

/*
 * QZ_DestroyObject: releases a coder and everything it allocated. NULL is
 * ignored. The handle must not be used afterwards.
 */
QZ_API void QZ_CALL QZ_DestroyObject(QZ_Coder* pCoder) QZ_NOEXCEPT;

/* Function pointer types for hosts that load the library at run time. */
typedef int32_t(QZ_CALL* QZ_CreateObject_fn)(uint32_t, int32_t, QZ_Coder**);
typedef int32_t(QZ_CALL* QZ_InputData_fn)(QZ_Coder*, QZ_FrameInfo*);
typedef void(QZ_CALL* QZ_DestroyObject_fn)(QZ_Coder*);

#if defined(__cplusplus)
}
#endif

#endif /* QZSTREAM_H */
