// Packed times as seconds (packed_time.h).
#include "dump/packed_time.h"

#include "media/calendar.h"
#include "qzread.h"

namespace qztools {

int64_t PackedSeconds(uint32_t packed) {
    const QZR_Time t = QZR_UnpackTime(packed);
    return qzmedia::SecondsOfDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second});
}

}  // namespace qztools
