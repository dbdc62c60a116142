/*
 * qzread: reads TOLV, New and Sh packet streams back, in pieces of any size.
 *
 * A push parser with a pull loop and no callbacks. The host lends the reader
 * one piece of the stream at a time with QZR_Feed, then calls QZR_Next until
 * it returns QZR_NEED_DATA; every call that returns QZR_PACKET or
 * QZR_PROBLEM describes one complete packet or one problem, in stream order.
 * After the last piece the host calls QZR_End, then QZR_Next until it returns
 * QZR_FINISHED, which also reports a packet cut short by the end.
 *
 * Usage, reading standard input (tests/readme_examples.sh compiles and runs
 * these lines as the body of a main function):
 *
 *     static unsigned char piece[65536];
 *     QZR_Reader* reader = NULL;
 *     QZR_Packet packet;
 *     QZR_Problem problem;
 *     size_t n;
 *     int status;
 *     if (QZR_CreateReader(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, &reader) != QZR_OK)
 *         return 2;
 *     do {
 *         n = fread(piece, 1, sizeof piece, stdin);
 *         if (n > 0)
 *             QZR_Feed(reader, piece, n);
 *         else
 *             QZR_End(reader);
 *         while ((status = QZR_Next(reader, &packet, &problem)) == QZR_PACKET ||
 *                status == QZR_PROBLEM) {
 *             // one packet (status QZR_PACKET) or one problem, in stream order
 *         }
 *     } while (n > 0);
 *     QZR_Destroy(reader);
 *
 * Feeding a stream in any split gives exactly the packets and problems of
 * feeding it whole. The reader never reads outside the bytes it was lent,
 * whatever they hold; after a problem it looks for the next packet start.
 *
 * Memory: creating a reader allocates everything it ever uses (its state and
 * one assembly buffer for packets that arrive split across pieces, sized to
 * its format); no other call allocates, does I/O, or touches global state.
 * One reader must be driven by one thread at a time; different readers share
 * nothing.
 *
 * The reader knows the formats from their description only, not from the
 * packing library, so it also checks what a writer got wrong.
 *
 * Compatibility: later versions only add. The records the host passes
 * (QZR_Packet, QZR_Problem) may grow at their end; a reader writes only as
 * much of them as the header the host was compiled with has, which
 * QZR_CreateReader learns from its headerVersion (QZR_Create means 1.0).
 * What is marked (1.1) came with version 1.1.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef QZREAD_H
#define QZREAD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(QZREAD_STATIC)
#if defined(QZREAD_BUILD)
#define QZREAD_API __declspec(dllexport)
#else
#define QZREAD_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(QZREAD_BUILD)
#define QZREAD_API __attribute__((visibility("default")))
#else
#define QZREAD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* QZR_VERSION_MAJOR, _MINOR, _PATCH, QZR_VERSION_NUMBER (major * 10000 +
 * minor * 100 + patch) and QZR_VERSION_STRING: this header's version, which
 * the build writes from the project's. */
#include "qzread_version.h"

/* Stream formats. The numbers are the packing library's stream types. */
#define QZR_FORMAT_AUTO 0 /* detected from the first bytes */
#define QZR_FORMAT_NEW 4
#define QZR_FORMAT_SH 5
#define QZR_FORMAT_TOLV 8

/* What QZR_Next and the other calls return (QZR_StatusName names each).
 * Events and statuses share the numbers: 0 is QZR_NEED_DATA from QZR_Next
 * and QZR_OK from the others. */
#define QZR_NEED_DATA 0    /* the lent piece is used up: feed the next one (or end) */
#define QZR_PACKET 1       /* *packet describes the next packet */
#define QZR_PROBLEM 2      /* *problem describes the next problem */
#define QZR_FINISHED 3     /* after QZR_End: everything has been reported */
#define QZR_OK 0           /* done */
#define QZR_ERR_PARAM -1   /* a null reader or out-pointer, or null data with a size */
#define QZR_ERR_STATE -2   /* QZR_Feed before the last piece was used up, or after QZR_End */
#define QZR_ERR_NOMEM -3   /* QZR_CreateReader: memory ran out (1.1) */
#define QZR_ERR_FORMAT -4  /* QZR_CreateReader: not a format code (1.1) */
#define QZR_ERR_VERSION -5 /* QZR_CreateReader: a header this library cannot serve (1.1) */

/* Packet kinds. */
#define QZR_KIND_KEY 1       /* TOLV FD, New FD and FB */
#define QZR_KIND_PREDICTED 2 /* TOLV FC, New FC and FA */
#define QZR_KIND_PICTURE 3   /* TOLV FB */
#define QZR_KIND_AUDIO 4     /* F0 in every format */
#define QZR_KIND_CHUNK 5     /* Sh F2: 1024 bytes of the continuous video stream */

/* Which optional fields of a QZR_Packet the packet carries (its `fields`). */
#define QZR_HAS_NUMBER 0x001     /* TOLV frame sequence number, Sh packet number */
#define QZR_HAS_TIME 0x002       /* packedTime */
#define QZR_HAS_CLOCK 0x004      /* TOLV video millisecond clock */
#define QZR_HAS_SIZE 0x008       /* width and height */
#define QZR_HAS_FRAME_RATE 0x010 /* frameRate */
#define QZR_HAS_ENCODING 0x020   /* encoding */
#define QZR_HAS_RATE_CODE 0x040  /* rateCode */
#define QZR_HAS_ATTRIBUTE 0x080  /* attribute */

/* One complete, valid packet. */
typedef struct QZR_Packet {
    uint64_t offset;        /* of the packet's first byte, counted from the stream's start */
    const uint8_t* payload; /* payloadSize bytes; see QZR_Next for how long they stay valid */
    uint32_t payloadSize;
    uint32_t size;   /* of the whole packet: header, payload and trailer */
    uint32_t kind;   /* QZR_KIND_* */
    uint32_t type;   /* the packet type byte (FD, FC, ...) */
    uint32_t fields; /* QZR_HAS_* bits: which of the fields below the packet carries */
    uint32_t number;
    uint32_t packedTime; /* frame time, as QZR_UnpackTime reads it */
    uint32_t clock;
    uint32_t width;  /* picture size as carried: TOLV and New to a multiple of 8, */
    uint32_t height; /* Sh to 16 (and modulo 1024 wide, 2048 high) */
    uint32_t frameRate;
    uint32_t encoding;  /* the encoding or audio code byte */
    uint32_t rateCode;  /* sample-rate code as written; QZR_SampleRateHz gives Hz */
    uint32_t attribute; /* TOLV video or audio attribute byte, New key-frame attribute */
} QZR_Packet;

/* Problem kinds. */
#define QZR_PROBLEM_NOT_A_START 1  /* bytes that start no packet (bad magic, bad start code) */
#define QZR_PROBLEM_CHECKSUM 2     /* TOLV header checksum */
#define QZR_PROBLEM_LENGTH 3       /* lengths that disagree, or a length no packet can have */
#define QZR_PROBLEM_UNKNOWN_TYPE 4 /* a packet type the format does not have */
#define QZR_PROBLEM_FIELD 5        /* fixed bytes, reserved bits or tags that are wrong */
#define QZR_PROBLEM_NUMBER_GAP 6   /* Sh packet number is not the last one plus 1 */
#define QZR_PROBLEM_TRUNCATED 7    /* the input ends inside a packet */
#define QZR_PROBLEM_NOT_A_STREAM 8 /* auto-detection: the input starts like no format */

/* One problem. The packet it concerns is skipped, except for a number gap,
 * which is reported right before its (valid) packet. */
typedef struct QZR_Problem {
    uint64_t offset;   /* of the first wrong byte, counted from the stream's start */
    uint64_t length;   /* NOT_A_START: how many bytes were skipped; else 0 */
    uint32_t kind;     /* QZR_PROBLEM_* */
    char message[116]; /* what was wrong, in words; always nul-terminated */
} QZR_Problem;

typedef struct QZR_Reader QZR_Reader;

/* Creates a reader for one format (QZR_FORMAT_TOLV, _NEW, _SH) or, with
 * QZR_FORMAT_AUTO, for the format the first bytes show (see QZR_GetFormat).
 * Allocates all the memory the reader will use: about 1.8 MB for TOLV and
 * for auto-detection, 0.9 MB for New, 65 KiB for Sh.
 *   headerVersion  QZR_VERSION_NUMBER as the host compiled it: the reader
 *                  then writes the records of that header's size
 *   reader         receives the reader; not written on an error
 * Returns QZR_OK; QZR_ERR_PARAM for a NULL reader; QZR_ERR_FORMAT for an
 * unknown format; QZR_ERR_VERSION for a header of another major version or
 * of a later minor version than this library's; QZR_ERR_NOMEM when memory
 * ran out. Nothing stays allocated on an error. (1.1) */
QZREAD_API int QZR_CreateReader(int format, unsigned headerVersion, QZR_Reader** reader);

/* QZR_CreateReader for a host compiled with the 1.0 header; NULL for an
 * unknown format or when memory ran out. */
QZREAD_API QZR_Reader* QZR_Create(int format);

/* Releases the reader and everything it allocated. NULL is ignored. */
QZREAD_API void QZR_Destroy(QZR_Reader* reader);

/* Lends the reader the next `size` bytes of the stream. The caller keeps
 * owning them and must leave them readable and unchanged until QZR_Next
 * returns QZR_NEED_DATA (or the reader is destroyed); the reader copies what
 * it has to keep across pieces. A piece of 0 bytes is allowed (data may then
 * be NULL). Returns QZR_OK; QZR_ERR_STATE when the last piece is not used up
 * yet or after QZR_End; QZR_ERR_PARAM for a NULL reader, or NULL data with a
 * size. Nothing changes on an error. */
QZREAD_API int QZR_Feed(QZR_Reader* reader, const void* data, size_t size);

/* Says the stream has ended. QZR_Next then reports what is left, including a
 * packet cut short (QZR_PROBLEM_TRUNCATED), and finally QZR_FINISHED.
 * Returns QZR_OK; QZR_ERR_STATE when the last piece is not used up yet;
 * QZR_ERR_PARAM for a NULL reader. Calling it again is allowed. */
QZREAD_API int QZR_End(QZR_Reader* reader);

/* Reports the next event:
 *   QZR_PACKET     *packet is filled; *problem is not touched.
 *   QZR_PROBLEM    *problem is filled; *packet is not touched.
 *   QZR_NEED_DATA  the lent piece is used up: call QZR_Feed (or QZR_End).
 *   QZR_FINISHED   QZR_End was called and everything has been reported.
 *   QZR_ERR_PARAM  reader, packet or problem is NULL.
 * packet->payload points into the piece the host lent (a packet that arrived
 * whole in one piece is not copied) or into the reader's own buffer (a packet
 * that arrived split). Either way it stays valid until the next call on the
 * same reader, and never after the lent piece is released. */
QZREAD_API int QZR_Next(QZR_Reader* reader, QZR_Packet* packet, QZR_Problem* problem);

/* The reader's format: what QZR_Create was given, or what auto-detection
 * found; QZR_FORMAT_AUTO while the first bytes are still awaited, and also
 * after QZR_PROBLEM_NOT_A_STREAM. NULL gives QZR_FORMAT_AUTO. */
QZREAD_API int QZR_GetFormat(const QZR_Reader* reader);

/* Bytes of the stream the reader has taken so far (fed and used up). */
QZREAD_API uint64_t QZR_BytesRead(const QZR_Reader* reader);

/* "key", "predicted", "picture", "audio" or "video" (a Sh chunk) for a
 * QZR_KIND_*; "?" for anything else. Never NULL. */
QZREAD_API const char* QZR_KindName(uint32_t kind);

/* "tolv", "new" or "sh" for a format; "?" for anything else. Never NULL. */
QZREAD_API const char* QZR_FormatName(int format);

/* A name for every value the calls return: "ok / need data" (0), "packet",
 * "problem", "finished", "bad parameter", "call out of order", "out of
 * memory", "unknown format", "unsupported header version"; "?" for anything
 * else. Never NULL. (1.1) */
QZREAD_API const char* QZR_StatusName(int status);

/* The version of the library that runs, as QZR_VERSION_NUMBER and
 * QZR_VERSION_STRING give the header's. (1.1) */
QZREAD_API unsigned QZR_VersionNumber(void);
QZREAD_API const char* QZR_VersionString(void);

/* Hz of a sample-rate code 1 to 9 (4000 ... 48000); 0 for any other code. */
QZREAD_API uint32_t QZR_SampleRateHz(uint32_t rateCode);

/* The frame time every format packs into 32 bits. */
typedef struct QZR_Time {
    uint32_t year, month, day, hour, minute, second;
} QZR_Time;

/* The six fields of a packed frame time (the year in full, from 2000). */
QZREAD_API QZR_Time QZR_UnpackTime(uint32_t packedTime);

#ifdef __cplusplus
}
#endif

#endif /* QZREAD_H */
