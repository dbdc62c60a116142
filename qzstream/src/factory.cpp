#include "factory.h"

#include "coders/tolv_coder.h"

namespace qz {

std::unique_ptr<IStreamCoder> CreateStreamCoder(int32_t streamType) {
    switch (streamType) {
        case QZ_STREAM_TOLV: return std::make_unique<CTolvStreamCoder>();
        default: return nullptr;
    }
}

}  // namespace qz
