// The formats' names and codes, frame times and hex bytes (stream_format.h).
#include "media/stream_format.h"

#include <cstdio>

#include "qzread.h"
#include "qzstream.h"

namespace qzmedia {

namespace {

// One table ties each format to its short name, its title and its stream type code, and every
// format lookup here scans it. Lookups by Format go through RowOf and yield a row whatever the
// value, while lookups by name or code can come back empty. The time and hex helpers stand apart
// from the table.
struct FormatRow {
    Format format;
    const char* name;
    const char* title;
    int32_t streamType;
};

const FormatRow kFormats[] = {
    {Format::Tolv, "tolv", "TOLV", QZ_STREAM_TOLV},
    {Format::New, "new", "New", QZ_STREAM_NEW},
    {Format::Sh, "sh", "Sh", QZ_STREAM_SH},
};

// The reader has its own codes for the formats, on purpose the same numbers.
static_assert(QZR_FORMAT_TOLV == QZ_STREAM_TOLV && QZR_FORMAT_NEW == QZ_STREAM_NEW &&
                  QZR_FORMAT_SH == QZ_STREAM_SH,
              "the reader's format codes are the stream types");

const FormatRow& RowOf(Format format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) {
            return row;
        }
    }
    // A value outside the enum gets the TOLV row, so callers can use the reference unchecked.
    return kFormats[0];
}

}  // namespace

const char* FormatName(Format format) {
    return RowOf(format).name;
}

const char* FormatTitle(Format format) {
    return RowOf(format).title;
}

// The match is exact and case-sensitive: "sh" is found, "Sh" is not.
std::optional<Format> ParseFormatName(std::string_view name) {
    for (const FormatRow& row : kFormats) {
        if (name == row.name) {
            return row.format;
        }
    }
    return std::nullopt;
}

int32_t StreamTypeOf(Format format) {
    return RowOf(format).streamType;
}

// QZR_FORMAT_AUTO (0) has no row and gives nothing.
std::optional<Format> FormatOfStreamType(int32_t type) {
    for (const FormatRow& row : kFormats) {
        if (row.streamType == type) {
            return row.format;
        }
    }
    return std::nullopt;
}

std::string FormatDateTime(const DateTime& t) {
    char buf[48];
    // Widths are minimums; snprintf cuts overlong text at 47 characters.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string Hex2(uint32_t v) {
    char buf[8];
    // The mask keeps two digits: 0x1FD gives "FD".
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v & 0xFF));
    return buf;
}

}  // namespace qzmedia
