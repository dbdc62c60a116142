// All-or-nothing outputs (tools/cli/file_util.h): whatever is planted at the
// very name the temporary takes is never written through, and a link to
// nothing is replaced, not followed.
#include "cli/file_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qztools {
namespace {

// A fresh folder of the test's own, removed with what it holds.
class Folder {
  public:
    // mkdtemp replaces the X's in place, so name has to be a writable array. If it fails the path
    // stays empty, which each test checks before using the folder.
    Folder() {
        char name[] = "/tmp/qztools-file-util-XXXXXX";
        m_path = mkdtemp(name) != nullptr ? name : "";
    }
    // Entries() returns a finished list, so nothing is deleted while the directory is being read.
    // unlink removes a planted link itself, not what it points to, and rmdir needs the folder
    // empty.
    ~Folder() {
        for (const std::string& entry : Entries()) {
            unlink((m_path + "/" + entry).c_str());
        }
        rmdir(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_path.c_str())) {
            while (const dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }

  private:
    std::string m_path;
};

// Follows links, and a missing file reads as empty text, so the tests use lstat or access where
// the kind or existence of a file matters.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs one whole output: Open, Write, Commit, stopping at the first step that fails, with error
// passed to each.
bool Write(const std::string& path, const std::string& text, std::string& error) {
    OutputFile out(path);
    return out.Open(error) &&
           out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error) &&
           out.Commit(error);
}

constexpr uint64_t kSeed = 0x5EED;

// The name the first temporary for target takes after SeedTemporaryNames(kSeed).
std::string FirstTemporaryName(const Folder& folder, const std::string& target) {
    // Seeding comes before Open so that a later run with the same seed arrives at the same name.
    SeedTemporaryNames(kSeed);
    std::string error;
    OutputFile out(target);
    if (!out.Open(error)) {
        return "";
    }
    // The search runs while out is still open, since the caller expects the temporary to be gone
    // once out is destroyed uncommitted.
    for (const std::string& entry : folder.Entries()) {
        // ".partial" has 8 characters, and the size test keeps compare from starting before the
        // beginning of a short name.
        if (entry.size() > 8 && entry.compare(entry.size() - 8, 8, ".partial") == 0) {
            return folder.Path() + "/" + entry;
        }
    }
    return "";
}

struct Planted {
    const char* what;
    bool link;  // a link to the victim, or the victim itself at the name
};

// Learns the temporary's name from a trial run, occupies that name, then writes for real with the
// same seed. The write has to succeed although its first name is taken, and the planted text has
// to survive.
TEST(OutputFile, WhatIsPlantedAtTheTemporarysNameIsNeverWrittenThrough) {
    const Planted cases[] = {{"a link to another file", true}, {"a file", false}};
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_FALSE(folder.Path().empty());
        const std::string target = folder.Path() + "/out.tolv";
        const std::string victim = folder.Path() + "/victim.txt";
        const std::string name = FirstTemporaryName(folder, target);
        ASSERT_FALSE(name.empty());
        // The name must be free again, or symlink below would fail because it already exists.
        ASSERT_EQ(access(name.c_str(), F_OK), -1) << "the temporary outlived its output";
        if (c.link) {
            Put(victim, "keep me");
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        } else {
            Put(name, "keep me");
        }

        SeedTemporaryNames(kSeed);  // the same name comes first again
        std::string error;
        ASSERT_TRUE(Write(target, "the output", error)) << error;
        // For a link the text at risk is in the victim; for a plain file it is at the name itself.
        EXPECT_EQ(Contents(c.link ? victim : name), "keep me");
        struct stat st;
        // lstat does not follow links, so a link left at target would fail the S_ISREG check
        // instead of passing as the file behind it.
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Contents(target), "the output");
    }
}

TEST(OutputFile, ALinkToNothingIsReplacedNotFollowed) {
    Folder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string target = folder.Path() + "/out.tolv";
    const std::string nowhere = folder.Path() + "/nowhere.tolv";
    // The link text is relative, so it counts from the folder that holds the link; resolving it
    // must therefore give the full path in nowhere.
    ASSERT_EQ(symlink("nowhere.tolv", target.c_str()), 0);
    ResolvedOutput resolved;
    std::string error;
    ASSERT_TRUE(ResolveOutput(target, resolved, error)) << error;
    EXPECT_TRUE(resolved.dangling);
    EXPECT_EQ(resolved.target, nowhere);

    ASSERT_TRUE(Write(target, "the output", error)) << error;
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was kept";
    EXPECT_EQ(Contents(target), "the output");
    // Contents(target) would also match had the write gone through the link, so the absence of
    // nowhere is checked separately.
    EXPECT_EQ(access(nowhere.c_str(), F_OK), -1) << "a file was created where the link pointed";

    // A link to an existing file is no link to nothing: its target is replaced.
    ASSERT_EQ(symlink("out.tolv", nowhere.c_str()), 0);
    // The roles are now swapped: nowhere is a link and out.tolv the regular file written above.
    // resolved still holds true in dangling from the first call, so ResolveOutput has to clear it.
    ASSERT_TRUE(ResolveOutput(nowhere, resolved, error)) << error;
    EXPECT_FALSE(resolved.dangling);
}

}  // namespace
}  // namespace qztools
