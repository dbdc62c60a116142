// Outputs checked against the inputs, each other and existing files
// (output_check.h).
#include "cli/output_check.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/cli.h"
#include "cli/file_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qztools {
namespace {

// A file as the checks compare it: by device and inode where it exists, by
// its absolute name where it is still to be created.
struct Identity {
    bool exists = false;
    bool regular = false;
    bool shareable = false;  // a character device such as /dev/null: writers do not mix
    bool dangling = false;   // a link to a name that does not exist
    bool socket = false;     // read and written both ways apart: no output destroys it as input
    unsigned long long device = 0, inode = 0;
    std::string name;

    bool SameAs(const Identity& o) const {
        if (exists != o.exists) {
            return false;
        }
        return exists ? device == o.device && inode == o.inode && !shareable : name == o.name;
    }
};

#if defined(_WIN32)

// An open file's identity: its volume's serial number and its index on the
// volume, the same whatever name reaches it (any case, either separator,
// "..", a hard link). A device (NUL, the console) or a pipe has none to
// compare, and is written in place.
Identity OfHandle(HANDLE handle) {
    Identity id;
    BY_HANDLE_FILE_INFORMATION info;
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            if (GetFileInformationByHandle(handle, &info) != 0) {
                id.exists = true;
                id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
                id.device = info.dwVolumeSerialNumber;
                id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                           info.nFileIndexLow;
            }
            break;
        case FILE_TYPE_CHAR:
        case FILE_TYPE_PIPE:
            id.exists = true;
            id.shareable = true;
            break;
        default: break;
    }
    return id;
}

// The identity of what path names; for a name not yet created, its full path
// in one case (Windows names ignore it), where it will be.
Identity OfPath(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const Identity id = OfHandle(handle);
        CloseHandle(handle);
        if (id.exists) {
            return id;
        }
    }
    Identity id;
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    id.name = n != 0 && n < sizeof full ? std::string(full, n) : path;
    for (char& c : id.name) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '/' ? '\\' : c;
    }
    return id;
}

// An input that names no local file (a URL, a missing file) has no identity.
Identity OfInput(const std::string& path) {
    Identity id = path == "-" ? OfHandle(GetStdHandle(STD_INPUT_HANDLE)) : OfPath(path);
    id.name.clear();
    return id;
}

Identity OfOutput(const std::string& path, bool& isDescriptor) {
    isDescriptor = path == "-";
    return isDescriptor ? OfHandle(GetStdHandle(STD_OUTPUT_HANDLE)) : OfPath(path);
}

#else

Identity FromStat(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.shareable = S_ISCHR(st.st_mode);
    id.socket = S_ISSOCK(st.st_mode);
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return id;
}

// Where a name not yet created will be: its folder resolved, then its name.
std::string AbsoluteName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    char* resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string name = std::string(resolved) + "/" + path.substr(slash + 1);
    std::free(resolved);
    return name;
}

// An input that names no local file (a URL, a missing file) has no identity.
Identity OfInput(const std::string& path) {
    struct stat st;
    if (path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0) {
        return FromStat(st);
    }
    return Identity{};
}

Identity OfOutput(const std::string& path, bool& isDescriptor) {
    ResolvedOutput r;
    std::string ignored;
    isDescriptor = false;
    if (!ResolveOutput(path, r, ignored)) {
        Identity id;
        id.name = path;  // Open reports the loop
        return id;
    }
    struct stat st;
    isDescriptor = r.descriptor >= 0;
    if (isDescriptor ? fstat(r.descriptor, &st) == 0 : stat(r.target.c_str(), &st) == 0) {
        return FromStat(st);
    }
    Identity id;
    id.dangling = r.dangling;
    id.name = AbsoluteName(r.target);
    return id;
}

// What standard output is, for a tool that writes a listing there.
Identity OfStandardOutput() {
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 ? FromStat(st) : Identity{};
}

#endif

// The user's answer on a terminal; anything but yes keeps the file.
bool UserSaysReplace(const char* tool, const std::string& output) {
    std::fprintf(stderr, "%s: %s exists; replace it? [y/N] ", tool, output.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fputc('\n', stderr);
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

// The local file a name reads: the name itself, or for a file:// URL what
// follows "file:" (libavformat's file protocol opens that). Nothing for any
// other URL.
std::optional<std::string> LocalFileOf(const std::string& name) {
    if (name.find("://") == std::string::npos) {
        return name;
    }
    if (name.rfind("file:", 0) == 0) {
        return name.substr(5);
    }
    return std::nullopt;
}

}  // namespace

bool CheckOutputs(const OutputRules& rules, std::string& error) {
    // Each input with the name it was given, so that a refusal names it.
    std::vector<std::pair<std::string, Identity>> inputs;
    bool stdinIsInput = false;
    for (const std::string& in : rules.inputs) {
        if (const std::optional<std::string> local = LocalFileOf(in)) {
            inputs.emplace_back(in, OfInput(*local));
            stdinIsInput = stdinIsInput || in == "-";
        }
    }
#if !defined(_WIN32)
    if (rules.standardOutput) {
        const Identity id = OfStandardOutput();
        for (const auto& [name, input] : inputs) {
            if (input.exists && !input.socket && id.SameAs(input)) {
                error = "standard output is " +
                        (name == "-" ? "what standard input reads" : "the input " + name) +
                        ": the listing would be written into it; send it elsewhere";
                return false;
            }
        }
    }
#endif
    std::vector<std::pair<std::string, Identity>> seen;
    for (const std::string& given : rules.outputs) {
        if (given.empty()) {
            continue;
        }
        // A file:// output is written by libavformat where the URL says.
        const std::string out = LocalFileOf(given).value_or(given);
        bool isDescriptor = false;
        const Identity id = OfOutput(out, isDescriptor);
        for (const auto& [name, input] : inputs) {
            if (input.exists && !input.socket && id.SameAs(input)) {
                error = given + " is the input " + name +
                        ": writing it would destroy what is read; name another output";
                return false;
            }
        }
        for (const auto& [name, other] : seen) {
            if (id.SameAs(other)) {
                error = out + " and " + name + " are the same file: give each output its own";
                return false;
            }
        }
        seen.emplace_back(given, id);
        if (isDescriptor || (!id.regular && !id.dangling)) {
            continue;  // written in place, or created new
        }
        const bool ask = rules.overwrite == Overwrite::Ask && !stdinIsInput && IsTerminal(stdin) &&
                         IsTerminal(stderr);
        if (rules.overwrite == Overwrite::Always || (ask && UserSaysReplace(rules.tool, given))) {
            continue;
        }
        // A link to nothing is not written through: that would create a
        // file wherever the link points (cp refuses it too).
        if (id.dangling) {
            error =
                rules.overwrite == Overwrite::Never
                    ? given + " is a link to " + id.name + ", which does not exist, and -n keeps it"
                    : given + " is a link to " + id.name +
                          ", which does not exist: give -y to replace the link with the "
                          "output (nothing is written where it points)";
            return false;
        }
        error = rules.overwrite == Overwrite::Never
                    ? given + " exists and -n keeps it"
                    : given + " exists: give -y to replace it (or -n to keep existing files)";
        return false;
    }
    return true;
}

bool IsStandardOutput(const std::string& output) {
    if (output.empty()) {
        return false;
    }
#if defined(_WIN32)
    if (output == "-") {
        return true;
    }
    // The same file or pipe by another name; a device such as NUL shared
    // with standard output is no reason to move the listing.
    bool isDescriptor = false;
    const Identity id = OfOutput(output, isDescriptor);
    const Identity out = OfHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    return id.exists && !id.shareable && id.SameAs(out);
#else
    ResolvedOutput r;
    std::string ignored;
    if (output == "-" || (ResolveOutput(output, r, ignored) && r.descriptor == STDOUT_FILENO)) {
        return true;
    }
    // The same pipe or file by another name; a device such as /dev/null
    // shared with standard output is no reason to move the listing.
    bool isDescriptor = false;
    const Identity id = OfOutput(output, isDescriptor);
    struct stat st;
    return id.exists && !id.shareable && fstat(STDOUT_FILENO, &st) == 0 &&
           static_cast<unsigned long long>(st.st_dev) == id.device &&
           static_cast<unsigned long long>(st.st_ino) == id.inode;
#endif
}

}  // namespace qztools
