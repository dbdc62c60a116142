// Temporary: the seeker's exports answer QZR_ERR_NOT_FOUND until seeker.cpp lands.
#include "qzread.h"

// Keeps only a format and a source size behind the handle that create allocates and destroy frees;
// the source is never read, so the searches have nothing to look in.
struct QZR_Seeker {
    int format;
    uint64_t size;
};

extern "C" {
int QZR_CreateSeeker(int format, unsigned, QZR_ReadAt readAt, void*, uint64_t size,
                     QZR_Seeker** seeker) {
    // readAt must be given though it is not kept; on QZR_ERR_PARAM *seeker stays unwritten.
    if (readAt == nullptr || seeker == nullptr) {
        return QZR_ERR_PARAM;
    }
    *seeker = new QZR_Seeker{format, size};
    return QZR_OK;
}
void QZR_DestroySeeker(QZR_Seeker* seeker) {
    delete seeker;
}
int QZR_SetSourceSize(QZR_Seeker* seeker, uint64_t size) {
    if (seeker == nullptr) {
        return QZR_ERR_PARAM;
    }
    seeker->size = size;
    return QZR_OK;
}
int QZR_GetSeekerFormat(const QZR_Seeker* seeker) {
    return seeker == nullptr ? QZR_FORMAT_AUTO : seeker->format;
}
uint64_t QZR_SeekerBytesRead(const QZR_Seeker*) {
    return 0;
}
int QZR_GetSpan(QZR_Seeker*, QZR_Span*) {
    return QZR_ERR_NOT_FOUND;
}
int QZR_SeekKey(QZR_Seeker*, int64_t, QZR_SeekPoint*) {
    return QZR_ERR_NOT_FOUND;
}
int QZR_IndexKeys(QZR_Seeker*, QZR_SeekPoint*, size_t, size_t* count) {
    // The count is zeroed despite the failure, so a loop over it visits no points.
    if (count != nullptr) {
        *count = 0;
    }
    return QZR_ERR_NOT_FOUND;
}
}
