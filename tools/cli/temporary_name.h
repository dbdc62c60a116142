// The name of the temporary an output is written to before it is renamed
// into place, the same on every system (file_util.cpp, file_util_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace qztools {

// "<target>.XXXXXX.partial" beside the target: its name shortened to 200
// bytes so that the name always fits, XXXXXX six letters or digits drawn
// from random. separators are the characters that end a folder in a path.
inline std::string TemporaryName(const std::string& target, const char* separators,
                                 uint64_t random) {
    const size_t slash = target.find_last_of(separators);
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(dir.size()).substr(0, 200);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'a');
    for (char& c : suffix) {
        c = kChars[random % 36];
        random /= 36;
    }
    return dir + base + "." + suffix + ".partial";
}

}  // namespace qztools
