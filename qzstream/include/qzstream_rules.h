/*
 * qzstream_rules: why a frame is refused, and what its packet will carry.
 *
 * The rules by which the coders refuse a frame and fit its fields into the
 * packets, as static inline functions: the coders themselves call them, and a
 * host can call them before (or after) packing to learn what QZ_InputData
 * will do with a frame. They add no export; nothing here allocates, does I/O
 * or touches global state, and every function may be called from any thread.
 *
 * Typical use, after QZ_InputData returned QZ_ERR_PARAM or set nOutLen to
 * QZ_OUT_REFUSED:
 *
 *     int reason = QZ_CheckFrame(QZ_STREAM_NEW, &frame, NULL);
 *     fprintf(stderr, "frame %u skipped: %s\n", (unsigned)frame.nFrameSeq,
 *             QZ_RefusalMessage(reason));
 *
 * This header compiles as C99 and as C++.
 */
#ifndef QZSTREAM_RULES_H
#define QZSTREAM_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "qzstream.h"
#include "qzstream_rates.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Whether QZ_CreateObject builds a coder for a stream type (QZ_STREAM_NEW,
 * _SH, _TOLV); for any other it returns QZ_OK with a NULL handle. */
static inline int QZ_StreamTypeSupported(int32_t streamType) QZ_NOEXCEPT {
    return streamType == QZ_STREAM_TOLV || streamType == QZ_STREAM_NEW ||
           streamType == QZ_STREAM_SH;
}

/* ---- refusals ----
 * What QZ_CheckFrame finds. The first four come back from QZ_InputData as
 * the status QZ_ERR_PARAM (the record and the coder are left untouched); the
 * others as QZ_OK with nOutLen = QZ_OUT_REFUSED (pOutData set, the coder's
 * state unchanged). QZ_RefusalName and QZ_RefusalMessage put each in words. */
#define QZ_ACCEPTED 0                     /* packed, or (unknown media type) nothing produced */
#define QZ_REFUSED_NO_FRAME 1             /* the frame record is NULL */
#define QZ_REFUSED_NO_CODER 2             /* no coder: an unsupported stream type, a NULL handle */
#define QZ_REFUSED_TOO_LONG_FOR_LIBRARY 3 /* nInLen above QZ_MAX_INPUT_LEN */
#define QZ_REFUSED_INPUT_IN_OUTPUT 4      /* pInData reaches into the coder's output buffer */
#define QZ_REFUSED_MISSING_PAYLOAD 5      /* pInData is NULL with nInLen above 0 (every format) */
#define QZ_REFUSED_EMPTY_PAYLOAD 6        /* TOLV: nInLen is 0 (no packet has an empty payload) */
#define QZ_REFUSED_UNSUPPORTED_ENCODING 7 /* New video: nEncodeType not 1, 2 or 4 */
#define QZ_REFUSED_TOO_LONG_FOR_FORMAT 8  /* New and Sh audio: above QZ_MAX_START_CODE_AUDIO_LEN */

/* Every coder's output buffer holds this many bytes (QZ_REFUSED_INPUT_IN_OUTPUT). */
#define QZ_OUTPUT_BUFFER_SIZE 1048576u

/* New and Sh audio packets hold the payload length in 16 bits. */
#define QZ_MAX_START_CODE_AUDIO_LEN 65535u

/* Whether n bytes at `in` reach into the output buffer that starts at `out`
 * (a coder's pOutData, not NULL): such an input would be copied onto itself.
 * The unsigned differences cannot overflow: an address below the buffer
 * wraps to a value no input length or buffer size reaches. */
static inline int QZ_InputInOutput(const uint8_t* in, uint32_t n, const uint8_t* out) QZ_NOEXCEPT {
    const uintptr_t at = (uintptr_t)in;
    const uintptr_t buf = (uintptr_t)out;
    return at - buf < QZ_OUTPUT_BUFFER_SIZE || buf - at < n;
}

/* A payload pointer that cannot be read for its length. */
static inline int QZ_PayloadMissing_(const QZ_FrameInfo* frame) QZ_NOEXCEPT {
    return frame->pInData == NULL && frame->nInLen != 0;
}

/* The refusal of each coder, for a frame the export layer has let through
 * (the frame is not NULL and nInLen is at most QZ_MAX_INPUT_LEN). */

/* TOLV, video and audio alike: every packet needs a payload. */
static inline int QZ_TolvRefusal(const QZ_FrameInfo* frame) QZ_NOEXCEPT {
    return QZ_PayloadMissing_(frame) ? QZ_REFUSED_MISSING_PAYLOAD
           : frame->nInLen == 0      ? QZ_REFUSED_EMPTY_PAYLOAD
                                     : QZ_ACCEPTED;
}

/* New video: the format has a packet type for the encoding codes 1, 2 and 4
 * only. */
static inline int QZ_NewVideoRefusal(const QZ_FrameInfo* frame) QZ_NOEXCEPT {
    const uint32_t code = frame->nEncodeType;
    return QZ_PayloadMissing_(frame)             ? QZ_REFUSED_MISSING_PAYLOAD
           : code == 1 || code == 2 || code == 4 ? QZ_ACCEPTED
                                                 : QZ_REFUSED_UNSUPPORTED_ENCODING;
}

/* Sh video: the bytes join the continuous stream, an empty input included. */
static inline int QZ_ShVideoRefusal(const QZ_FrameInfo* frame) QZ_NOEXCEPT {
    return QZ_PayloadMissing_(frame) ? QZ_REFUSED_MISSING_PAYLOAD : QZ_ACCEPTED;
}

/* New and Sh audio: a 16-bit length field; a wrong length would break every
 * reader's framing, so longer audio is refused rather than cut. */
static inline int QZ_StartCodeAudioRefusal(const QZ_FrameInfo* frame) QZ_NOEXCEPT {
    return QZ_PayloadMissing_(frame)                     ? QZ_REFUSED_MISSING_PAYLOAD
           : frame->nInLen > QZ_MAX_START_CODE_AUDIO_LEN ? QZ_REFUSED_TOO_LONG_FOR_FORMAT
                                                         : QZ_ACCEPTED;
}

/*
 * QZ_CheckFrame: what QZ_InputData would say of a frame, without a coder.
 *   streamType  the type the coder was created with (QZ_STREAM_*); any other
 *               value gives QZ_REFUSED_NO_CODER, as QZ_CreateObject gives no
 *               coder for it.
 *   frame       the record as the host filled it; NULL gives
 *               QZ_REFUSED_NO_FRAME.
 *   coderOutput the pOutData an earlier call of the same coder set (the same
 *               address on every call), or NULL when not known; it is needed
 *               only to find QZ_REFUSED_INPUT_IN_OUTPUT.
 * Returns QZ_ACCEPTED or a QZ_REFUSED_* code. It reads the record only and
 * depends on no coder state: whether QZ_InputData refuses a frame never does.
 * A NULL handle passed to QZ_InputData is the host's to see.
 */
static inline int QZ_CheckFrame(int32_t streamType, const QZ_FrameInfo* frame,
                                const uint8_t* coderOutput) QZ_NOEXCEPT {
    if (!QZ_StreamTypeSupported(streamType)) {
        return QZ_REFUSED_NO_CODER;
    }
    if (frame == NULL) {
        return QZ_REFUSED_NO_FRAME;
    }
    if (frame->nInLen > QZ_MAX_INPUT_LEN) {
        return QZ_REFUSED_TOO_LONG_FOR_LIBRARY;
    }
    if (coderOutput != NULL && QZ_InputInOutput(frame->pInData, frame->nInLen, coderOutput)) {
        return QZ_REFUSED_INPUT_IN_OUTPUT;
    }
    if (frame->nMediaType != QZ_MEDIA_VIDEO && frame->nMediaType != QZ_MEDIA_AUDIO) {
        return QZ_ACCEPTED; /* no coder is called; nOutLen becomes 0 */
    }
    if (streamType == QZ_STREAM_TOLV) {
        return QZ_TolvRefusal(frame);
    }
    if (frame->nMediaType == QZ_MEDIA_AUDIO) {
        return QZ_StartCodeAudioRefusal(frame);
    }
    return streamType == QZ_STREAM_NEW ? QZ_NewVideoRefusal(frame) : QZ_ShVideoRefusal(frame);
}

/* A short name for a QZ_ACCEPTED or QZ_REFUSED_* code ("empty payload", ...);
 * "?" for anything else. Never NULL; the text is static. */
static inline const char* QZ_RefusalName(int reason) QZ_NOEXCEPT {
    switch (reason) {
        case QZ_ACCEPTED: return "accepted";
        case QZ_REFUSED_NO_FRAME: return "no frame";
        case QZ_REFUSED_NO_CODER: return "no coder";
        case QZ_REFUSED_TOO_LONG_FOR_LIBRARY: return "too long for the library";
        case QZ_REFUSED_INPUT_IN_OUTPUT: return "input in the output buffer";
        case QZ_REFUSED_MISSING_PAYLOAD: return "missing payload";
        case QZ_REFUSED_EMPTY_PAYLOAD: return "empty payload";
        case QZ_REFUSED_UNSUPPORTED_ENCODING: return "unsupported encoding";
        case QZ_REFUSED_TOO_LONG_FOR_FORMAT: return "too long for the format";
        default: return "?";
    }
}

/* The reason in a sentence a host can show its user; "unknown reason" for
 * anything else. Never NULL; the text is static. */
static inline const char* QZ_RefusalMessage(int reason) QZ_NOEXCEPT {
    switch (reason) {
        case QZ_ACCEPTED: return "the frame is accepted";
        case QZ_REFUSED_NO_FRAME: return "the frame record is NULL";
        case QZ_REFUSED_NO_CODER:
            return "there is no coder: the stream type is not New (4), Sh (5) or TOLV (8)";
        case QZ_REFUSED_TOO_LONG_FOR_LIBRARY:
            return "the frame is longer than the 921599 bytes the library takes";
        case QZ_REFUSED_INPUT_IN_OUTPUT:
            return "the frame lies in the coder's output buffer: a packet was fed back as input";
        case QZ_REFUSED_MISSING_PAYLOAD: return "pInData is NULL but nInLen is not 0";
        case QZ_REFUSED_EMPTY_PAYLOAD: return "TOLV packets cannot carry an empty payload";
        case QZ_REFUSED_UNSUPPORTED_ENCODING:
            return "New video has a packet type only for encoding codes 1, 2 and 4";
        case QZ_REFUSED_TOO_LONG_FOR_FORMAT:
            return "New and Sh audio packets hold at most 65535 bytes: their length field has 16 "
                   "bits";
        default: return "unknown reason";
    }
}

/* ---- what the packets carry ----
 * A field the packets hold in fewer bits than the record is cut, never
 * refused: these give the value a reader will find, so a host can tell before
 * packing (for example a width of 4000 in TOLV is carried as 1952). Each
 * returns 0 for a stream type that is not QZ_STREAM_*. */

/* Picture width: TOLV and New hold width / 8 in a byte, Sh width / 16 in 6
 * bits. */
static inline uint32_t QZ_CarriedWidth(int32_t streamType, uint32_t width) QZ_NOEXCEPT {
    switch (streamType) {
        case QZ_STREAM_TOLV:
        case QZ_STREAM_NEW: return width & 0x7F8u;
        case QZ_STREAM_SH: return width & 0x3F0u;
        default: return 0;
    }
}

/* Picture height: TOLV and New hold height / 8 in a byte, Sh height / 16 in
 * 7 bits. */
static inline uint32_t QZ_CarriedHeight(int32_t streamType, uint32_t height) QZ_NOEXCEPT {
    switch (streamType) {
        case QZ_STREAM_TOLV:
        case QZ_STREAM_NEW: return height & 0x7F8u;
        case QZ_STREAM_SH: return height & 0x7F0u;
        default: return 0;
    }
}

/* Frame rate, as the record's nFrameRate byte holds it (frameRate modulo
 * 256): TOLV carries the byte, New and Sh its low 5 bits. A rate of 0 stays
 * 0 (TOLV's clock then steps at 25 frames per second). */
static inline uint32_t QZ_CarriedFrameRate(int32_t streamType, uint32_t frameRate) QZ_NOEXCEPT {
    switch (streamType) {
        case QZ_STREAM_TOLV: return frameRate & 0xFFu;
        case QZ_STREAM_NEW:
        case QZ_STREAM_SH: return frameRate & 0x1Fu;
        default: return 0;
    }
}

/* The sample rate a reader will find: hz when it has a code, else 0. */
static inline uint32_t QZ_CarriedSampleRate(int32_t streamType, uint32_t hz) QZ_NOEXCEPT {
    return QZ_StreamTypeSupported(streamType) && QZ_SampleRateCode(hz) != QZ_NO_SAMPLE_RATE_CODE
               ? hz
               : 0;
}

#if defined(__cplusplus)
}
#endif

#endif /* QZSTREAM_RULES_H */
