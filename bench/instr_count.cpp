// Calls QZ_InputData a given number of times on one coder, for callgrind to
// count instructions per call (see instructions.sh):
//   qzstream_instr_count tolv|new|sh key|predicted|audio SIZE CALLS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_frame.h"
#include "qzstream.h"

// Feeds one in-memory frame to a single coder CALLS times, so the coder's state carries over from
// call to call as it does in a running host. The coder, payload and frame record are built once
// before the loop, which leaves little but QZ_InputData inside it.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: qzstream_instr_count tolv|new|sh key|predicted|audio SIZE CALLS\n",
                   stderr);
        return 2;
    }
    const int32_t type = std::strcmp(argv[1], "tolv") == 0  ? QZ_STREAM_TOLV
                         : std::strcmp(argv[1], "new") == 0 ? QZ_STREAM_NEW
                                                            : QZ_STREAM_SH;
    const bool audio = std::strcmp(argv[2], "audio") == 0;
    const bool key = std::strcmp(argv[2], "key") == 0;
    const std::vector<uint8_t> payload(std::strtoul(argv[3], nullptr, 10), 0x5A);
    const long calls = std::strtol(argv[4], nullptr, 10);

    QZ_Coder* coder = nullptr;
    if (QZ_CreateObject(0, type, &coder) != QZ_OK || coder == nullptr) {
        return 1;
    }
    QZ_FrameInfo f =
        BenchFrame(audio ? QZ_MEDIA_AUDIO : QZ_MEDIA_VIDEO, payload.data(), payload.size());
    if (key) {
        f.nSubType = QZ_FRAME_KEY;
    }
    // Summing nOutLen gives the exit status its meaning: 0 needs a positive total, so a run that
    // yields no packet bytes ends with 1.
    long produced = 0;
    for (long i = 0; i < calls; ++i) {
        QZ_InputData(coder, &f);
        produced += f.nOutLen;
    }
    QZ_DestroyObject(coder);
    return produced > 0 ? 0 : 1;
}
