/* A C99 host of qzread: the header compiles as C, the library links from C,
 * a TOLV stream fed a byte at a time reads back as whole, and a seeker over
 * the same bytes in memory finds the key frame. */
#include <stdio.h>
#include <string.h>

#include "qzread.h"

struct Memory {
    const uint8_t* data;
    size_t size;
};

static int ReadMemory(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    const struct Memory* m = (const struct Memory*)opaque;
    *got = 0;
    if (offset < m->size) {
        *got = m->size - (size_t)offset < size ? m->size - (size_t)offset : size;
        memcpy(buffer, m->data + offset, *got);
    }
    return 0;
}

/* The key frame's time is 2013-09-06 06:50:56; the stream ends inside the
 * second copy, so it has one frame. */
static int Seek(const uint8_t* data, size_t size) {
    struct Memory m;
    QZR_Seeker* seeker = NULL;
    QZR_Span span;
    QZR_SeekPoint point;
    int ok;
    m.data = data;
    m.size = size;
    if (QZR_CreateSeeker(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, ReadMemory, &m, size, &seeker) !=
        QZR_OK) {
        return 0;
    }
    ok = QZR_GetSpan(seeker, &span) == QZR_OK && span.first == INT64_C(1378450256000) &&
         span.last == span.first && span.duration == 40 &&
         QZR_SeekKey(seeker, span.first + 5000, &point) == QZR_OK && point.offset == 0 &&
         point.time == span.first && (point.flags & QZR_SEEK_PAST_END) != 0;
    QZR_DestroySeeker(seeker);
    return ok;
}

int main(void) {
    /* A 45-byte TOLV key frame with the payload ABCDE, cut one byte short
     * after a second copy, so the end is truncated. */
    static const uint8_t key[45] = {
        0x54, 0x4F, 0x4C, 0x56, 0xFD, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00,
        0x00, 0xB8, 0x6C, 0x4C, 0x36, 0x14, 0x00, 0x08, 0x37, 0x80, 0x02, 0x58, 0x48, 0x81, 0x00,
        0x08, 0x19, 0x41, 0x42, 0x43, 0x44, 0x45, 0x74, 0x6F, 0x6C, 0x76, 0x2D, 0x00, 0x00, 0x00};
    uint8_t stream[89];
    QZR_Reader* reader = QZR_Create(QZR_FORMAT_AUTO);
    QZR_Packet packet;
    QZR_Problem problem;
    size_t i;
    int st, packets = 0, problems = 0, payloadOk = 0;

    if (reader == NULL) {
        fprintf(stderr, "no reader\n");
        return 1;
    }
    memcpy(stream, key, sizeof key);
    memcpy(stream + sizeof key, key, sizeof stream - sizeof key);
    for (i = 0; i <= sizeof stream; ++i) {
        if (i == sizeof stream) {
            QZR_End(reader);
        } else {
            QZR_Feed(reader, stream + i, 1);
        }
        while ((st = QZR_Next(reader, &packet, &problem)) == QZR_PACKET || st == QZR_PROBLEM) {
            if (st == QZR_PACKET) {
                ++packets;
                payloadOk = packet.payloadSize == 5 && memcmp(packet.payload, "ABCDE", 5) == 0 &&
                            packet.kind == QZR_KIND_KEY && packet.width == 704;
            } else {
                ++problems;
                payloadOk =
                    payloadOk && problem.kind == QZR_PROBLEM_TRUNCATED && problem.offset == 45;
            }
        }
    }
    QZR_Destroy(reader);
    if (!Seek(stream, sizeof stream)) {
        fprintf(stderr, "the seeker did not find the key frame\n");
        return 1;
    }
    if (packets != 1 || problems != 1 || !payloadOk || st != QZR_FINISHED) {
        fprintf(stderr, "%d packets, %d problems, status %d\n", packets, problems, st);
        return 1;
    }
    printf("C host: qzread gave the key frame and the truncated end\n");
    return 0;
}
