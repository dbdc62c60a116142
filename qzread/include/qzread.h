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
 * What is marked (1.1) came with version 1.1, (1.2) with 1.2.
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
#define QZR_NEED_DATA 0         /* the lent piece is used up: feed the next one (or end) */
#define QZR_PACKET 1            /* *packet describes the next packet */
#define QZR_PROBLEM 2           /* *problem describes the next problem */
#define QZR_FINISHED 3          /* after QZR_End: everything has been reported */
#define QZR_OK 0                /* done */
#define QZR_ERR_PARAM -1        /* a null reader or out-pointer, or null data with a size */
#define QZR_ERR_STATE -2        /* QZR_Feed before the last piece was used up, or after QZR_End */
#define QZR_ERR_NOMEM -3        /* QZR_CreateReader: memory ran out (1.1) */
#define QZR_ERR_FORMAT -4       /* QZR_CreateReader: not a format code (1.1) */
#define QZR_ERR_VERSION -5      /* QZR_CreateReader: a header this library cannot serve (1.1) */
#define QZR_ERR_READ -6         /* the host's QZR_ReadAt failed (1.2) */
#define QZR_ERR_NOT_A_STREAM -7 /* the source starts like no format (1.2) */
#define QZR_ERR_NOT_FOUND -8    /* no frame with a time, or no key frame, to go to (1.2) */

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
 * memory", "unknown format", "unsupported header version", and since 1.2
 * "read failed", "not a stream", "nothing to seek to"; "?" for anything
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

/*-************************************************************************
 * Frame times (1.2)
 *
 * The formats carry a frame's time as a whole second of the recorder's
 * wall clock (and TOLV video a running millisecond clock), and New carries
 * it on key frames only. One rule turns that into a time for every video
 * frame, the same whether the frame is reached by reading from the start or
 * by a seek (QZR_SeekKey), so that hosts which use it agree with each other:
 *
 *   A frame's second is the packed time it carries, or, for one that carries
 *   none (New predicted frames), the last one carried before it. Frames in a
 *   row with the same second form a run; a run's first frame is at the
 *   second's start. A later frame of the run is its previous frame's time
 *   plus 1000 / the frame rate last carried (integer milliseconds, as the
 *   TOLV clock steps; 40 before any rate). The TOLV millisecond clock takes
 *   no part: writers step it at 50 frames a second for pictures wider than
 *   500 pixels whatever their rate, so it says nothing the rate does not.
 *
 *   Frames come in decoding order and carry the second they are shown in:
 *   with B-frames, the frame shown at a second's start is decoded before the
 *   B-frames shown just before it (seconds 03 03 04 03 03 04 04). A frame
 *   whose second is exactly one before its run's, among the first four
 *   frames after the run's first (the B-frames an encoder puts in a row: 3
 *   by x264's default, 4 by x265's, a pyramid of them still within as many
 *   frames; Sh counts them as below), goes on with the run. A step back of more than a second, or
 *   one after those four frames, starts a run. The times are then the
 *   decoding order's, rising, a frame or two after the showing; the last
 *   second's run takes its B-frames from the second before and gives none
 *   to a next, so a duration can come out long by as many frames.
 *
 *   The stream's first run, when it holds fewer frames than the rate gives
 *   a second (a recording that starts inside a second), ends at the next
 *   second instead: frame i (from 0) of its n frames is at the next
 *   second's start less (n - i) steps. n is QZR_Span's firstRun; a host
 *   reading from the start learns it by holding the first run's frames
 *   until the next second's first frame comes (a stream that ends inside
 *   its first run is timed from that second's start). The host puts n into
 *   a fresh clock's firstRun before the first frame.
 *
 * New predicted frames carry no second of their own: where a run of them
 * passes the end of its key frame's second (key frames further apart than
 * a second, or two of them in one second), the next key frame, at its own
 * second's start, is earlier than the frame before it. The rule keeps that
 * step back rather than take a time from further back in the stream (which
 * a seek could not know); hosts that need rising times hold them there.
 *
 * Sh carries times on its 1024-byte video packets, not on frames, and a
 * packet carries the time of the frame whose bytes completed it. A frame
 * (an access unit) whose bytes reach the end of a video packet takes the
 * time and frame rate of the first packet they complete: the one that holds
 * its first byte. A frame that lies inside one packet without reaching its
 * end knows only that its time is at or after an earlier frame's and at or
 * before its packet's, a later frame's: the host passes its packet's time
 * with QZR_LATER_TIME, and the frame goes on with the run of the frames
 * before it unless that run already holds as many frames as the rate gives
 * a second, in which case it starts its packet's second. A run's frames are
 * counted from its first frame that has a time of its own (so a count never
 * rests on a guess made a second before, and a seek knows it from a few
 * seconds back): where two seconds in a row start with frames that small,
 * the second of them can start a frame late. (Before 1.2 was released such
 * a frame took its packet's second outright: a second's last small frames
 * started the next second early, and its frames ran late by as many.)
 *
 * Audio carries a time in TOLV only: an audio packet's time is the start of
 * its second for the first audio packet that carries that second, and the
 * packets after it are timed by their samples from there; New and Sh audio
 * carry no time and follow the video.
 *
 * Times are milliseconds since 1970-01-01 00:00:00 of the recorder's civil
 * clock (no time zone is carried), so two streams' times compare directly.
 **************************************************************************/

#define QZR_NO_TIME INT64_MIN /* what a time is before any frame carried one */

/* A bit of the `fields` QZR_FrameTime takes that no packet carries: the time
 * passed is a later frame's (a Sh frame that lies inside its video packet
 * without reaching its end; see the rule above). */
#define QZR_LATER_TIME 0x100

/* The packed time's seconds since 1970-01-01 00:00:00, by the proleptic
 * Gregorian calendar. Fields out of their range (month 0 or 13, hour 25)
 * count on arithmetically: any 32 bits give some number. */
QZREAD_API int64_t QZR_PackedSeconds(uint32_t packedTime);

/* The state of the rule for one video stream. A clock filled with zeros is
 * a fresh one (the state before a stream's first frame), into which the host
 * may put the first run's count (firstRun); otherwise the host only copies
 * it: the fields are the library's. */
typedef struct QZR_FrameClock {
    int64_t second;    /* the run's second (QZR_PackedSeconds) */
    int64_t time;      /* the last frame's time */
    uint32_t step;     /* milliseconds per frame, from the last frame rate carried */
    uint32_t clock;    /* the last frame's TOLV clock (not used by the rule) */
    uint32_t state;    /* which of the above hold, the rate, the run's frames so far */
    uint32_t firstRun; /* frames in the stream's first run (QZR_Span's firstRun), set
                          by the host in a fresh clock; 0: not known */
} QZR_FrameClock;

/* The time of the next video frame, in stream order, by the rule above.
 *   clock       the stream's state; updated
 *   fields      the frame's QZR_HAS_* bits: QZR_HAS_TIME, QZR_HAS_CLOCK and
 *               QZR_HAS_FRAME_RATE are used (a QZR_Packet's `fields`), and
 *               QZR_LATER_TIME
 *   packedTime, videoClock, frameRate  as the packet carries them (the
 *               clock is kept in the state but, as said above, not used)
 * For a TOLV or New video packet pass its fields; for a Sh frame, the fields,
 * packedTime and frameRate of the video packet holding its first byte, with
 * QZR_LATER_TIME added when the frame ends before that packet does (the
 * next frame starts in the same packet).
 * Returns milliseconds since 1970; QZR_NO_TIME for frames before the first
 * that carries a time (they are not counted), or for a NULL clock. */
QZREAD_API int64_t QZR_FrameTime(QZR_FrameClock* clock, uint32_t fields, uint32_t packedTime,
                                 uint32_t videoClock, uint32_t frameRate);

/*-************************************************************************
 * Random access (1.2)
 *
 * A seeker answers questions about a whole stream the host can read at any
 * offset (a file, a pread): its first and last times and its duration, from
 * a bounded read of its head and its tail; where the last key frame at or
 * before a time starts, by bisection over the offsets; and, for hosts that
 * want one, an index of every key frame, built by one pass that steps over
 * the payloads by the packets' lengths.
 *
 * The seeker does no I/O of its own: it asks the host through a QZR_ReadAt
 * for the bytes it needs, at most 64 KiB at a time. It recognises packets
 * with the streaming reader's own checks and, after damage, resynchronises
 * on the next packet start that is followed by a valid packet (or the end).
 * Creating it allocates all its memory (about 70 KiB); no other call
 * allocates. One seeker must be driven by one thread at a time, and none of
 * its calls may be made from inside its own QZR_ReadAt.
 *
 * Key frames: TOLV FD packets, New FD and FB packets, and for Sh the access
 * units of an IDR picture (H.264) or an IRAP picture (H.265), found in the
 * continuous video stream the video packets carry. A stream with no video
 * (audio only; TOLV, whose audio carries times) is sought by audio: every
 * second's first audio packet is a point to start at.
 *
 * Times not in order (a recorder whose clock was set back, two recordings
 * joined so that the second's times restart) break a bisection; a seek that
 * meets them falls back to a scan from the start and says so
 * (QZR_SEEK_SCANNED). They are looked for at 16 offsets spread over the
 * source and wherever the bisection and the walk after it read: a step back
 * that lies between those can go unseen, and the seek then lands on a key
 * frame at or before the time in the part the bisection chose. A source that
 * grows (a recording still being written) is followed by telling the seeker
 * its new size.
 **************************************************************************/

/* Reads up to `size` bytes of the source at `offset` into `buffer`, which
 * holds size bytes. Sets *got to the bytes read: fewer than size only at the
 * end of the source (the seeker takes a short read as the end until the next
 * QZR_SetSourceSize). Returns 0, or anything else when the read failed (the
 * seeker then returns QZR_ERR_READ). `opaque` is what the host gave
 * QZR_CreateSeeker. */
typedef int (*QZR_ReadAt)(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got);

typedef struct QZR_Seeker QZR_Seeker;

/* Creates a seeker for a source of the format (QZR_FORMAT_TOLV, _NEW, _SH)
 * or, with QZR_FORMAT_AUTO, of the format its first bytes show (the first
 * call that needs it reads them).
 *   headerVersion  QZR_VERSION_NUMBER as the host compiled it (1.2 or later)
 *   readAt, opaque how the seeker reads the source; not called here
 *   size           the source's size in bytes; see QZR_SetSourceSize
 *   seeker         receives the seeker; not written on an error
 * Returns QZR_OK; QZR_ERR_PARAM for a NULL readAt or seeker; QZR_ERR_FORMAT;
 * QZR_ERR_VERSION for a header before 1.2 or one this library cannot serve;
 * QZR_ERR_NOMEM. Nothing stays allocated on an error. */
QZREAD_API int QZR_CreateSeeker(int format, unsigned headerVersion, QZR_ReadAt readAt, void* opaque,
                                uint64_t size, QZR_Seeker** seeker);

/* Releases the seeker. NULL is ignored. */
QZREAD_API void QZR_DestroySeeker(QZR_Seeker* seeker);

/* Tells the seeker the source's size now (a recording still being written
 * grows): later questions are answered over [0, size). A packet cut short
 * by the end is left out as if not yet written. Returns QZR_OK, or
 * QZR_ERR_PARAM for a NULL seeker. */
QZREAD_API int QZR_SetSourceSize(QZR_Seeker* seeker, uint64_t size);

/* The seeker's format: as created, or as detected once it has read the
 * source's first bytes; QZR_FORMAT_AUTO before that and for NULL. */
QZREAD_API int QZR_GetSeekerFormat(const QZR_Seeker* seeker);

/* Bytes the seeker has asked its QZR_ReadAt for, in all; 0 for NULL. */
QZREAD_API uint64_t QZR_SeekerBytesRead(const QZR_Seeker* seeker);

/* What the stream's head and tail say. */
typedef struct QZR_Span {
    int64_t first;        /* the first frame's time */
    int64_t last;         /* the last frame's time */
    int64_t end;          /* last plus the last frame's duration (1000 / its frame
                             rate; audio: the end of its second) */
    int64_t duration;     /* end - first; 0 when QZR_SPAN_STEPS_BACK */
    uint64_t firstOffset; /* of the packet that gave `first` */
    uint64_t lastOffset;  /* of the packet that gave `last` */
    uint32_t flags;       /* QZR_SPAN_* */
    uint32_t firstRun;    /* frames in the stream's first run (counted up to a
                             second's), for a fresh clock's firstRun (see the
                             rule); 0 when the head holds no second run, or with
                             audio only */
} QZR_Span;

#define QZR_SPAN_AUDIO 0x1 /* no video at the head: the times are audio's */
#define QZR_SPAN_STEPS_BACK                                                        \
    0x2 /* times step back: the last is before the first, or reads spread over the \
           source found them out of order (a clock set back, recordings joined);   \
           the duration is not known */

/* Fills *span from reads of the source's head and tail (the tail read grows
 * until it holds the last frame's run: usually a few hundred KiB, at most a
 * few MiB). Asking again after QZR_SetSourceSize answers for the new size.
 * Returns QZR_OK; QZR_ERR_PARAM for a NULL argument; QZR_ERR_READ;
 * QZR_ERR_NOT_A_STREAM; QZR_ERR_NOT_FOUND when no frame carries a time (New
 * or Sh with audio only; an empty source). *span is written only on QZR_OK. */
QZREAD_API int QZR_GetSpan(QZR_Seeker* seeker, QZR_Span* span);

/* Where to start reading to show a time. */
typedef struct QZR_SeekPoint {
    uint64_t offset;      /* of the packet to read from: the key frame's (Sh: the video
                             packet holding the key frame's first byte; audio: the
                             audio packet's) */
    int64_t time;         /* the key frame's time by the rule */
    uint32_t skip;        /* Sh: bytes of that video packet's payload before the key
                             frame's first byte; 0 otherwise */
    uint32_t flags;       /* QZR_SEEK_* */
    QZR_FrameClock clock; /* the rule's state just before the key frame: pass it,
                             the key frame and the frames after it to
                             QZR_FrameTime and they get their times */
} QZR_SeekPoint;

#define QZR_SEEK_BEFORE_START 0x1 /* no key frame at or before the time: the first one */
#define QZR_SEEK_PAST_END                                                        \
    0x2 /* the time is at or past the span's end (times not in order: no stretch \
           of rising times goes past it) */
#define QZR_SEEK_SCANNED                                                            \
    0x4 /* times not in order: found by a scan from the start, in the first stretch \
           of rising times that has a frame at or before it and goes past it */
#define QZR_SEEK_AUDIO 0x8 /* no video: the first audio packet of a second */

/* Finds the last key frame at or before `time` (milliseconds since 1970, as
 * the rule gives), reading the source by bisection and a short scan near the
 * point; where the bisection finds times out of order it scans from the
 * start instead. A time before the first key frame gives the first key
 * frame, one past the end the last (with their flags).
 * Returns QZR_OK; QZR_ERR_PARAM for a NULL argument; QZR_ERR_READ;
 * QZR_ERR_NOT_A_STREAM; QZR_ERR_NOT_FOUND when the stream has no key frame
 * with a time. *point is written only on QZR_OK. */
QZREAD_API int QZR_SeekKey(QZR_Seeker* seeker, int64_t time, QZR_SeekPoint* point);

/* Finds the first frame (of any kind) whose time is at or after `time`: where
 * a range of the stream that ends before `time` ends. Reads as QZR_SeekKey
 * does; point->clock is the rule's state just before that frame. With times
 * out of order it is the first place that reaches the time in the stretch
 * QZR_SEEK_SCANNED names, from the start. A time past the last frame gives the source's
 * size as the offset, with QZR_SEEK_PAST_END; one at or before the first
 * frame gives the first frame, with QZR_SEEK_BEFORE_START.
 * Returns as QZR_SeekKey. (1.2) */
QZREAD_API int QZR_SeekFrame(QZR_Seeker* seeker, int64_t time, QZR_SeekPoint* point);

/* Lists every key frame (audio only: every second's first audio packet) in
 * stream order, by one pass over the source that reads the packets' heads
 * and steps over their payloads (Sh: reads the video packets whole, since the
 * key frames are found in them), after the span's reads of the head and tail
 * (the first run's count times the first frames).
 *   points, capacity  where the entries go (points may be NULL when capacity
 *                     is 0); entries beyond capacity are counted, not written
 *   count             receives how many key frames there are
 * Returns QZR_OK; QZR_ERR_PARAM; QZR_ERR_READ; QZR_ERR_NOT_A_STREAM. */
QZREAD_API int QZR_IndexKeys(QZR_Seeker* seeker, QZR_SeekPoint* points, size_t capacity,
                             size_t* count);

#ifdef __cplusplus
}
#endif

#endif /* QZREAD_H */
