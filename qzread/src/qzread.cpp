// The exports: argument checks, creation at the size the format needs, and
// the names, codes and time the header describes. The reader itself is in
// reader.cpp, the parsers in parsers/, format detection in detect.cpp.
#include "qzread.h"

#include <new>

#include "packet_kinds.h"
#include "reader.h"
#include "reader_limits.h"
#include "seeker.h"
#include "wire_codes.h"

using namespace qzread;

namespace {

// The record sizes of a header version, or false for one this library cannot
// serve. Records only grow at their end, so the records of an earlier minor
// version are a prefix of today's; a version that appends a field answers
// offsetof(the record, that field) for the versions before it.
bool RecordSizes(unsigned version, size_t& packetBytes, size_t& problemBytes) {
    // 10203 splits into major 1 and minor 2; the last two digits are ignored, so they never decide
    // compatibility.
    const unsigned major = version / 10000;
    const unsigned minor = version / 100 % 100;
    // A newer minor is refused because its records may have fields that this library does not know
    // to fill.
    if (major != QZR_VERSION_MAJOR || minor > QZR_VERSION_MINOR) {
        return false;
    }
    // 1.0 and 1.1 have the same records.
    packetBytes = sizeof(QZR_Packet);
    problemBytes = sizeof(QZR_Problem);
    return true;
}

bool KnownFormat(int format) {
    return format == QZR_FORMAT_AUTO || format == QZR_FORMAT_TOLV || format == QZR_FORMAT_NEW ||
           format == QZR_FORMAT_SH;
}

// The header version QZR_Create stands for.
constexpr unsigned kFirstVersion = 10000;
// The first header version with the seeker and its records.
constexpr unsigned kSeekerVersion = 10200;

}  // namespace

extern "C" {

// Checks the pointer, the format and the version in that order, so the first fault decides the
// code returned. *reader is written only on success and keeps its old value otherwise. The host
// then owns the reader and gives it back through QZR_Destroy, which also frees the buffer
// allocated here.
int QZR_CreateReader(int format, unsigned headerVersion, QZR_Reader** reader) {
    if (reader == nullptr) {
        return QZR_ERR_PARAM;
    }
    if (!KnownFormat(format)) {
        return QZR_ERR_FORMAT;
    }
    size_t packetBytes = 0;
    size_t problemBytes = 0;
    if (!RecordSizes(headerVersion, packetBytes, problemBytes)) {
        return QZR_ERR_VERSION;
    }
    const size_t capacity = CapacityOf(format);
    // Allocation failure has to come back as a null pointer: an exception must not cross the C
    // interface.
    uint8_t* buf = new (std::nothrow) uint8_t[capacity];
    if (buf == nullptr) {
        return QZR_ERR_NOMEM;
    }
    QZR_Reader* r = new (std::nothrow) QZR_Reader(format, buf, capacity, packetBytes, problemBytes);
    if (r == nullptr) {
        // The buffer passes to the reader only once that is constructed; until then it has to be
        // freed here.
        delete[] buf;
        return QZR_ERR_NOMEM;
    }
    *reader = r;
    return QZR_OK;
}

// Folds every error into null, so a host that needs the reason calls QZR_CreateReader. The first
// version's record sizes apply, as this signature has no way to state a newer header.
QZR_Reader* QZR_Create(int format) {
    QZR_Reader* reader = nullptr;
    return QZR_CreateReader(format, kFirstVersion, &reader) == QZR_OK ? reader : nullptr;
}

void QZR_Destroy(QZR_Reader* reader) {
    delete reader;
}

// The reader borrows data instead of copying it at once, so the bytes must stay unchanged until
// QZR_Next returns QZR_NEED_DATA, when it has stored what it still needs. Feeding before that, or
// after QZR_End, gives QZR_ERR_STATE. A null data pointer is accepted with size 0.
int QZR_Feed(QZR_Reader* reader, const void* data, size_t size) {
    if (reader == nullptr || (data == nullptr && size != 0)) {
        return QZR_ERR_PARAM;
    }
    return reader->Feed(data, size);
}

// Accepted only when the reader is waiting for data, or again once it has ended. QZR_Next must
// still be called afterwards: buffered packets and a truncated last one come out then, up to
// QZR_FINISHED.
int QZR_End(QZR_Reader* reader) {
    if (reader == nullptr) {
        return QZR_ERR_PARAM;
    }
    return reader->End();
}

// Writes *packet only when it returns QZR_PACKET and *problem only for QZR_PROBLEM, each at the
// record size of the host's header version. The payload points into the fed piece or the reader's
// buffer, so it has to be used or copied before the next call on this reader.
int QZR_Next(QZR_Reader* reader, QZR_Packet* packet, QZR_Problem* problem) {
    if (reader == nullptr || packet == nullptr || problem == nullptr) {
        return QZR_ERR_PARAM;
    }
    return reader->Next(packet, problem);
}

// QZR_FORMAT_AUTO stands for a null reader, for detection still under way and for input found to
// be no stream.
int QZR_GetFormat(const QZR_Reader* reader) {
    return reader == nullptr ? QZR_FORMAT_AUTO : reader->Format();
}

uint64_t QZR_BytesRead(const QZR_Reader* reader) {
    return reader == nullptr ? 0 : reader->BytesRead();
}

const char* QZR_KindName(uint32_t kind) {
    return KindName(kind);
}

// QZR_FORMAT_AUTO falls to the default and reads "?", like an unknown code.
const char* QZR_FormatName(int format) {
    switch (format) {
        case QZR_FORMAT_TOLV: return "tolv";
        case QZR_FORMAT_NEW: return "new";
        case QZR_FORMAT_SH: return "sh";
        default: return "?";
    }
}

const char* QZR_StatusName(int status) {
    switch (status) {
        case QZR_NEED_DATA: return "ok / need data";
        case QZR_PACKET: return "packet";
        case QZR_PROBLEM: return "problem";
        case QZR_FINISHED: return "finished";
        case QZR_ERR_PARAM: return "bad parameter";
        case QZR_ERR_STATE: return "call out of order";
        case QZR_ERR_NOMEM: return "out of memory";
        case QZR_ERR_FORMAT: return "unknown format";
        case QZR_ERR_VERSION: return "unsupported header version";
        case QZR_ERR_READ: return "read failed";
        case QZR_ERR_NOT_A_STREAM: return "not a stream";
        case QZR_ERR_NOT_FOUND: return "nothing to seek to";
        default: return "?";
    }
}

unsigned QZR_VersionNumber(void) {
    return QZR_VERSION_NUMBER;
}

const char* QZR_VersionString(void) {
    return QZR_VERSION_STRING;
}

uint32_t QZR_SampleRateHz(uint32_t rateCode) {
    return qzwire::SampleRateHz(rateCode);
}

// Follows QZR_CreateReader in its order of checks and in leaving *seeker alone on failure, but has
// a fixed window size for every format.
int QZR_CreateSeeker(int format, unsigned headerVersion, QZR_ReadAt readAt, void* opaque,
                     uint64_t size, QZR_Seeker** seeker) {
    if (readAt == nullptr || seeker == nullptr) {
        return QZR_ERR_PARAM;
    }
    if (!KnownFormat(format)) {
        return QZR_ERR_FORMAT;
    }
    size_t packetBytes = 0;
    size_t problemBytes = 0;
    // Headers before 1.2 do not have the seeker, so their versions are refused even though
    // RecordSizes accepts them. The sizes it gives are not used further here.
    if (headerVersion < kSeekerVersion || !RecordSizes(headerVersion, packetBytes, problemBytes)) {
        return QZR_ERR_VERSION;
    }
    uint8_t* window = new (std::nothrow) uint8_t[kSeekerWindow];
    if (window == nullptr) {
        return QZR_ERR_NOMEM;
    }
    QZR_Seeker* s = new (std::nothrow) QZR_Seeker(format, readAt, opaque, size, window);
    if (s == nullptr) {
        // No seeker exists to take over the window, so it is freed here.
        delete[] window;
        return QZR_ERR_NOMEM;
    }
    *seeker = s;
    return QZR_OK;
}

void QZR_DestroySeeker(QZR_Seeker* seeker) {
    delete seeker;
}

int QZR_SetSourceSize(QZR_Seeker* seeker, uint64_t size) {
    if (seeker == nullptr) {
        return QZR_ERR_PARAM;
    }
    seeker->SetSize(size);
    return QZR_OK;
}

int QZR_GetSeekerFormat(const QZR_Seeker* seeker) {
    return seeker == nullptr ? QZR_FORMAT_AUTO : seeker->Format();
}

uint64_t QZR_SeekerBytesRead(const QZR_Seeker* seeker) {
    return seeker == nullptr ? 0 : seeker->BytesRead();
}

int QZR_GetSpan(QZR_Seeker* seeker, QZR_Span* span) {
    if (seeker == nullptr || span == nullptr) {
        return QZR_ERR_PARAM;
    }
    return seeker->Span(*span);
}

// Differs from QZR_SeekFrame only in the flag passed to Seek.
int QZR_SeekKey(QZR_Seeker* seeker, int64_t time, QZR_SeekPoint* point) {
    if (seeker == nullptr || point == nullptr) {
        return QZR_ERR_PARAM;
    }
    return seeker->Seek(time, true, *point);
}

int QZR_SeekFrame(QZR_Seeker* seeker, int64_t time, QZR_SeekPoint* point) {
    if (seeker == nullptr || point == nullptr) {
        return QZR_ERR_PARAM;
    }
    return seeker->Seek(time, false, *point);
}

// points may be null when capacity is 0, but count is required even then.
int QZR_IndexKeys(QZR_Seeker* seeker, QZR_SeekPoint* points, size_t capacity, size_t* count) {
    if (seeker == nullptr || count == nullptr || (points == nullptr && capacity != 0)) {
        return QZR_ERR_PARAM;
    }
    return seeker->Index(points, capacity, *count);
}

// Cuts the word from the top into fields of 6, 4, 5, 5, 6 and 6 bits, the first counted from 2000
// and so ending at 2063. 0x6162DB5E gives 2024, 5, 17, 13, 45, 30. The fields are masked, not
// checked against a calendar.
QZR_Time QZR_UnpackTime(uint32_t packed) {
    return {2000 + (packed >> 26), (packed >> 22) & 0x0F, (packed >> 17) & 0x1F,
            (packed >> 12) & 0x1F, (packed >> 6) & 0x3F,  packed & 0x3F};
}

}  // extern "C"
