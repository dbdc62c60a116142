// The three exported functions: argument checks, the handle, and the guarantee
// that no exception crosses into the host.
#include "qzstream.h"

#include <memory>
#include <new>

#include "factory.h"
#include "frame_layout.h"
#include "stream_coder.h"

namespace {

qz::IStreamCoder* FromHandle(QZ_Coder* handle) noexcept {
    return reinterpret_cast<qz::IStreamCoder*>(handle);
}

QZ_Coder* ToHandle(qz::IStreamCoder* coder) noexcept {
    return reinterpret_cast<QZ_Coder*>(coder);
}

}  // namespace

extern "C" {

QZ_API int32_t QZ_CALL QZ_CreateObject(uint32_t /*reserved*/, int32_t streamType,
                                       QZ_Coder** ppCoder) noexcept {
    if (ppCoder == nullptr) {
        return QZ_ERR_PARAM;
    }
    std::unique_ptr<qz::IStreamCoder> coder;
    try {
        coder = qz::CreateStreamCoder(streamType);
    } catch (const std::bad_alloc&) {
        // A C host cannot catch an exception: report it and leave *ppCoder be.
        return QZ_ERR_NOMEM;
    }
    *ppCoder = ToHandle(coder.release());
    return QZ_OK;
}

QZ_API int32_t QZ_CALL QZ_InputData(QZ_Coder* pCoder, QZ_FrameInfo* pFrame) noexcept {
    if (pCoder == nullptr || pFrame == nullptr || pFrame->nInLen > QZ_MAX_INPUT_LEN) {
        return QZ_ERR_PARAM;
    }
    qz::IStreamCoder* coder = FromHandle(pCoder);
    if (coder->OverlapsOutput(pFrame->pInData, pFrame->nInLen)) {
        return QZ_ERR_PARAM;
    }
    // The coder stores nOutLen itself, so each call below is the last thing
    // this function does.
    switch (pFrame->nMediaType) {
        case QZ_MEDIA_VIDEO: return coder->InputVideo(*pFrame);
        case QZ_MEDIA_AUDIO: return coder->InputAudio(*pFrame);
        default:  // unknown media: nothing produced, pOutData untouched
            pFrame->nOutLen = 0;
            return QZ_OK;
    }
}

QZ_API void QZ_CALL QZ_DestroyObject(QZ_Coder* pCoder) noexcept {
    delete FromHandle(pCoder);
}

}  // extern "C"
