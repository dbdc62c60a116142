/* What qzread's seeker reads and how long it takes on one recording, against
 * reading the file through: the figures bench/seek.sh turns into ratios.
 *
 *   qzseek_probe FILE [REPEAT]
 *
 * Asks a new seeker, REPEAT times (default 5), for the span (head and tail)
 * and, with another new seeker each time, for the key frame at or before the
 * middle of the span; then reads the whole file through the same read-at
 * callback in 1 MiB pieces, twice (the faster counts). Every read goes through a callback that
 * counts the bytes and the calls, so the figures are what a host's pread would be asked
 * for. Prints key=value lines: the bytes each question read, the median wall
 * time of each in nanoseconds, the span, the seek's landing point, and the
 * middle in seconds from the first frame (what `qzdump -ss` takes).
 *
 * The file should be in the page cache (bench/seek.sh reads it first), so
 * that the read-through measures the readers' own cost, not the disk's. */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qzread.h"

typedef struct Source {
    int fd;
    uint64_t bytes; /* asked for through the callback */
    uint64_t calls; /* of the callback */
} Source;

static int ReadAt(void* opaque, uint64_t offset, void* buffer, size_t size, size_t* got) {
    Source* src = (Source*)opaque;
    size_t done = 0;
    src->bytes += size;
    src->calls += 1;
    while (done < size) {
        ssize_t n = pread(src->fd, (char*)buffer + done, size - done, (off_t)(offset + done));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += (size_t)n;
    }
    *got = done;
    return 0;
}

static int64_t NowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int CompareNs(const void* a, const void* b) {
    int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
    return (x > y) - (x < y);
}

static int64_t Median(int64_t* ns, int n) {
    qsort(ns, (size_t)n, sizeof *ns, CompareNs);
    return n % 2 ? ns[n / 2] : (ns[n / 2 - 1] + ns[n / 2]) / 2;
}

enum { kMaxRepeat = 101 };

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    int repeat = argc > 2 ? atoi(argv[2]) : 5;
    if (repeat < 1 || repeat > kMaxRepeat) {
        fprintf(stderr, "REPEAT is 1 to %d\n", kMaxRepeat);
        return 2;
    }
    Source src = {open(argv[1], O_RDONLY), 0, 0};
    struct stat st;
    if (src.fd < 0 || fstat(src.fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    uint64_t size = (uint64_t)st.st_size;

    int64_t spanNs[kMaxRepeat], seekNs[kMaxRepeat];
    uint64_t spanBytes = 0, seekBytes = 0, spanCalls = 0, seekCalls = 0;
    QZR_Span span;
    QZR_SeekPoint point;
    memset(&span, 0, sizeof span);
    memset(&point, 0, sizeof point);
    for (int i = 0; i < repeat; ++i) {
        QZR_Seeker* s = NULL;
        src.bytes = 0;
        src.calls = 0;
        int64_t start = NowNs();
        int rc = QZR_CreateSeeker(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, ReadAt, &src, size, &s);
        if (rc == QZR_OK) {
            rc = QZR_GetSpan(s, &span);
        }
        spanNs[i] = NowNs() - start;
        spanBytes = src.bytes;
        spanCalls = src.calls;
        QZR_DestroySeeker(s);
        if (rc != QZR_OK) {
            fprintf(stderr, "%s: span: %s\n", argv[1], QZR_StatusName(rc));
            return 1;
        }

        int64_t middle = span.first + span.duration / 2;
        s = NULL;
        src.bytes = 0;
        src.calls = 0;
        start = NowNs();
        rc = QZR_CreateSeeker(QZR_FORMAT_AUTO, QZR_VERSION_NUMBER, ReadAt, &src, size, &s);
        if (rc == QZR_OK) {
            rc = QZR_SeekKey(s, middle, &point);
        }
        seekNs[i] = NowNs() - start;
        seekBytes = src.bytes;
        seekCalls = src.calls;
        QZR_DestroySeeker(s);
        if (rc != QZR_OK) {
            fprintf(stderr, "%s: seek: %s\n", argv[1], QZR_StatusName(rc));
            return 1;
        }
    }

    /* The read-through: the same callback over the whole file. */
    enum { kPiece = 1 << 20 };
    char* piece = malloc(kPiece);
    if (!piece) {
        return 1;
    }
    /* Twice, the faster counting: the first may still fetch pages from the
     * disk that the page cache had dropped. */
    int64_t readNs = 0;
    uint64_t offset = 0;
    for (int pass = 0; pass < 2; ++pass) {
        int64_t start = NowNs();
        offset = 0;
        for (;;) {
            size_t got = 0;
            if (ReadAt(&src, offset, piece, kPiece, &got) != 0) {
                perror(argv[1]);
                return 1;
            }
            offset += got;
            if (got < kPiece) {
                break;
            }
        }
        int64_t ns = NowNs() - start;
        readNs = pass == 0 || ns < readNs ? ns : readNs;
    }
    free(piece);
    close(src.fd);

    printf("size=%llu\n", (unsigned long long)size);
    printf("duration_ms=%lld\n", (long long)span.duration);
    printf("span_flags=%u\n", span.flags);
    printf("middle_s=%.3f\n", (double)(span.duration / 2) / 1000.0);
    printf("span_bytes=%llu\n", (unsigned long long)spanBytes);
    printf("span_reads=%llu\n", (unsigned long long)spanCalls);
    printf("span_ns=%lld\n", (long long)Median(spanNs, repeat));
    printf("seek_bytes=%llu\n", (unsigned long long)seekBytes);
    printf("seek_reads=%llu\n", (unsigned long long)seekCalls);
    printf("seek_ns=%lld\n", (long long)Median(seekNs, repeat));
    printf("seek_offset=%llu\n", (unsigned long long)point.offset);
    printf("seek_lands_s=%.3f\n", (double)(point.time - span.first) / 1000.0);
    printf("seek_flags=%u\n", point.flags);
    printf("read_bytes=%llu\n", (unsigned long long)offset);
    printf("read_ns=%lld\n", (long long)readNs);
    return 0;
}
