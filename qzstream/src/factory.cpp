/*
 * Builds a new coder on each call, so streams share no clock, carried bytes or packet number.
 */
#include "factory.h"

#include "coders/new_coder.h"
#include "coders/sh_coder.h"
#include "coders/tolv_coder.h"

namespace qz {

std::unique_ptr<IStreamCoder> CreateStreamCoder(int32_t streamType) {
    switch (streamType) {
        case QZ_STREAM_NEW: return std::make_unique<CNewStreamCoder>();
        case QZ_STREAM_SH: return std::make_unique<CShStreamCoder>();
        case QZ_STREAM_TOLV: return std::make_unique<CTolvStreamCoder>();
        // QZ_CreateObject hands this null to the host as the handle, with QZ_OK.
        default: return nullptr;
    }
}

}  // namespace qz
