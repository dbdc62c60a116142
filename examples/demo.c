/*
 * Example host: packs a few synthetic frames (a key frame, predicted frames
 * and audio) with each coder and prints every packet as an annotated hex dump.
 */
#include <stdio.h>
#include <string.h>

#include "qzstream.h"

/* A named run of bytes inside a packet. */
typedef struct {
    /* A field holds no offset of its own: dump derives it from the sizes listed before it, so a
       table must name every byte of the packet in order. */
    const char* name;
    uint32_t size;
} Field;

enum { kMaxFields = 24, kBytesPerLine = 16 };

/* Prints at most 16 bytes of a field and pads shorter ones with three blanks per missing byte, so
   the names line up in one column. A 4-byte field gets 12 blank cells; a 1500-byte payload shows
   its first 16 bytes and then its full size. */
static void print_field(const uint8_t* p, uint32_t offset, const Field* f) {
    uint32_t shown = f->size < kBytesPerLine ? f->size : kBytesPerLine;
    uint32_t i;
    printf("  %5u  ", (unsigned)offset);
    for (i = 0; i < kBytesPerLine; ++i) {
        if (i < shown) {
            printf("%02X ", p[offset + i]);
        } else {
            printf("   ");
        }
    }
    if (shown < f->size) {
        printf(" %s (%u bytes)\n", f->name, (unsigned)f->size);
    } else {
        printf(" %s\n", f->name);
    }
}

static void dump(const char* title, const uint8_t* p, int32_t len, const Field* fields,
                 size_t count) {
    uint32_t offset = 0;
    size_t i;
    printf("%s, %d bytes\n", title, (int)len);
    /* Stops at the packet's end even if fields remain, so an empty payload that comes last prints
       no line. */
    for (i = 0; i < count && offset < (uint32_t)len; ++i) {
        print_field(p, offset, &fields[i]);
        offset += fields[i].size;
    }
}

/* Assembles the value byte by byte, so it needs neither an aligned pointer nor a little-endian
   host: DC 05 00 00 gives 0x05DC, or 1500. The casts come before the shifts because a byte of 0x80
   or more shifted left by 24 would overflow a signed int. */
static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* ---- TOLV: header, extension, payload, trailer ---- */
static void dump_tolv(const uint8_t* p, int32_t len) {
    /* The ten fields before this one take 22 bytes, which puts the extension length at offset 22. */
    uint32_t ext = p[22];
    Field f[kMaxFields];
    size_t n = 0;
    f[n++] = (Field){"magic \"TOLV\"", 4};
    f[n++] = (Field){"packet type", 1};
    f[n++] = (Field){"frame kind", 1};
    f[n++] = (Field){"00 video / FF audio", 1};
    f[n++] = (Field){"FF", 1};
    f[n++] = (Field){"frame sequence number", 4};
    f[n++] = (Field){"total length", 4};
    f[n++] = (Field){"packed date-time", 4};
    f[n++] = (Field){"millisecond clock", 2};
    f[n++] = (Field){"extension length", 1};
    f[n++] = (Field){"checksum of bytes 0-22", 1};
    if (ext != 0) {
        f[n++] = (Field){ext == 8 ? "extension: picture size, encoding, rate"
                                  : "extension: audio attribute, encoding, rate code",
                         ext};
    }
    /* The 32 is the 24-byte header plus the 8-byte trailer. The 1500-byte key frame with its
       8-byte extension makes a packet of 1540 bytes, and 1540 - 32 - 8 gives back 1500. */
    f[n++] = (Field){"payload", (uint32_t)len - 32u - ext};
    f[n++] = (Field){"trailer magic \"tolv\"", 4};
    f[n++] = (Field){"total length again", 4};
    dump(p[4] == 0xF0   ? "TOLV audio"
         : p[4] == 0xFD ? "TOLV key frame"
         : p[4] == 0xFB ? "TOLV picture frame"
                        : "TOLV predicted frame",
         p, len, f, n);
}

/* ---- New: start code, packet type, short header, payload ---- */
static void dump_new(const uint8_t* p, int32_t len) {
    Field f[kMaxFields];
    size_t n = 0;
    const char* title;
    f[n++] = (Field){"start code 00 00 01", 3};
    f[n++] = (Field){"packet type", 1};
    if (p[3] == 0xF0) {
        title = "New audio";
        f[n++] = (Field){"audio code", 1};
        f[n++] = (Field){"sample-rate code", 1};
        f[n++] = (Field){"payload length (16 bits)", 2};
        /* Audio has a fixed 8-byte header, so the payload is whatever follows it and the 16-bit
           length field need not be decoded. */
        f[n++] = (Field){"payload", (uint32_t)len - 8u};
    } else if (p[3] == 0xFD || p[3] == 0xFB) {
        title = "New key frame";
        f[n++] = (Field){"01 for encoding code 2", 1};
        f[n++] = (Field){"rate (bits 0-4), attribute (bits 5-7)", 1};
        f[n++] = (Field){"width / 8", 1};
        f[n++] = (Field){"height / 8", 1};
        f[n++] = (Field){"packed date-time", 4};
        f[n++] = (Field){"payload length", 4};
        /* The fields above add up to 16 bytes and the length is the last four of them, hence
           offset 12. The predicted layout has only the 4-byte start and the length, hence offset 4
           there. */
        f[n++] = (Field){"payload", le32(p + 12)};
    } else {
        title = "New predicted frame";
        f[n++] = (Field){"payload length", 4};
        f[n++] = (Field){"payload", le32(p + 4)};
    }
    dump(title, p, len, f, n);
}

/* ---- Sh: video in 1040-byte packets of the byte stream, audio one packet each ---- */
static void dump_sh(const uint8_t* p, int32_t len) {
    Field f[kMaxFields];
    size_t n = 0;
    int32_t at;
    /* The first packet's type byte settles the layout of the whole buffer: audio is a single
       packet, while video may be several packets back to back. */
    if (p[3] == 0xF0) {
        f[n++] = (Field){"start code 00 00 01 F0", 4};
        f[n++] = (Field){"encoding code", 1};
        f[n++] = (Field){"sample-rate code", 1};
        f[n++] = (Field){"payload length (16 bits)", 2};
        f[n++] = (Field){"zero", 8};
        f[n++] = (Field){"payload", (uint32_t)len - 16u};
        dump("Sh audio", p, len, f, n);
        return;
    }
    f[n++] = (Field){"start code 00 00 01 F2", 4};
    f[n++] = (Field){"00", 1};
    f[n++] = (Field){"frame rate << 3", 1};
    f[n++] = (Field){"size word: width / 16, height / 16", 2};
    f[n++] = (Field){"packed date-time", 4};
    f[n++] = (Field){"packet number", 4};
    f[n++] = (Field){"1024 bytes of the video stream", 1024};
    /* Each video packet is a 16-byte header plus 1024 stream bytes, so one field table serves them
       all. An output of 2080 bytes is dumped as two packets, at offsets 0 and 1040. */
    for (at = 0; at < len; at += 1040) {
        dump("Sh video", p + at, 1040, f, n);
    }
}

typedef void (*DumpFn)(const uint8_t* p, int32_t len);

/* Not const, unlike the other two payloads, because main fills the bytes from index 8 on before
   the first run. */
static uint8_t kKeyFrame[1500] = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00};
static const uint8_t kPredicted[12] = {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x02};
static const uint8_t kAudio[8] = {0xD5, 0xD5, 0x55, 0x55, 0xD5, 0xD5, 0x55, 0x55};

/* Stores the data pointer without copying the bytes, so the array must outlive the calls that use
   the record. The memset zeroes the fields not set here, and seq also serves as the seconds, so
   successive video frames carry different times. */
static QZ_FrameInfo frame(uint32_t media, uint32_t sub, uint32_t encode, const uint8_t* data,
                          uint32_t len, uint32_t seq) {
    QZ_FrameInfo f;
    memset(&f, 0, sizeof f);
    f.nMediaType = media;
    f.nSubType = sub;
    f.nEncodeType = encode;
    f.pInData = data;
    f.nInLen = len;
    f.nFrameSeq = seq;
    f.nFrameRate = 25;
    f.nWidth = 352;
    f.nHeight = 288;
    f.nSampleRate = 8000;
    f.nYear = 2026;
    f.nMonth = 12;
    f.nDay = 22;
    f.nHour = 16;
    f.nMinute = 30;
    f.nSecond = (uint16_t)seq;
    return f;
}

/* Sends all four inputs through one coder in order, since the Sh coder carries video bytes from
   one call to the next. Each packet is printed right after its call, while the coder that holds
   the output buffer still exists. */
static int run(const char* name, int32_t streamType, uint32_t audioCode, DumpFn dumpPacket) {
    QZ_Coder* coder = NULL;
    QZ_FrameInfo inputs[4];
    size_t i;
    inputs[0] = frame(QZ_MEDIA_VIDEO, QZ_FRAME_KEY, 4, kKeyFrame, sizeof kKeyFrame, 1);
    inputs[1] = frame(QZ_MEDIA_AUDIO, 0, audioCode, kAudio, sizeof kAudio, 1);
    inputs[2] = frame(QZ_MEDIA_VIDEO, QZ_FRAME_PREDICTED, 4, kPredicted, sizeof kPredicted, 2);
    inputs[3] = frame(QZ_MEDIA_VIDEO, QZ_FRAME_PREDICTED, 4, kPredicted, sizeof kPredicted, 3);

    if (QZ_CreateObject(0, streamType, &coder) != QZ_OK || coder == NULL) {
        fprintf(stderr, "cannot create a %s coder\n", name);
        return 1;
    }
    printf("=== %s (stream type %d)\n", name, (int)streamType);
    for (i = 0; i < sizeof inputs / sizeof inputs[0]; ++i) {
        if (QZ_InputData(coder, &inputs[i]) != QZ_OK) {
            fprintf(stderr, "QZ_InputData failed\n");
            QZ_DestroyObject(coder);
            return 1;
        }
        /* QZ_OK alone does not mean there is a packet. A length of 0 is normal for Sh video whose
           chunk is not yet full, and is reported without ending the run. */
        if (inputs[i].nOutLen > 0) {
            dumpPacket(inputs[i].pOutData, inputs[i].nOutLen);
        } else {
            printf("(input %u: nOutLen %d%s)\n", (unsigned)i, (int)inputs[i].nOutLen,
                   inputs[i].nOutLen == 0 ? ", video bytes carried until a chunk fills" : "");
        }
    }
    QZ_DestroyObject(coder);
    printf("\n");
    return 0;
}

int main(void) {
    int failed = 0;
    size_t i;
    for (i = 8; i < sizeof kKeyFrame; ++i) {
        kKeyFrame[i] = (uint8_t)(i * 7u);
    }
    /* The |= still runs the later coders after one fails, and the exit status is 1 if any of them
       did. */
    failed |= run("TOLV", QZ_STREAM_TOLV, 14, dump_tolv);
    failed |= run("New", QZ_STREAM_NEW, 7, dump_new);
    failed |= run("Sh", QZ_STREAM_SH, 7, dump_sh);
    return failed;
}
