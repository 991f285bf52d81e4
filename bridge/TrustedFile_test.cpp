#include "bridge/TrustedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"
#include "testing/support/TestSigner.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;
using testsupport::TestSigner;
using testsupport::writeFile;

const uid_t kOther = 65534;

class TrustedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::useValues({{platform::CodeSigning::kTrustAnchorsKey, TestSigner::caFolder() + "ca.pem"}});
        ASSERT_FALSE(folder.path().empty());
        program = folder.file("program");
        ASSERT_TRUE(writeFile(program, "#!/bin/sh\nexit 0\n", 0755));
        ASSERT_EQ(0, TestSigner::sign(program, "signer-maker"));
    }
    void TearDown() override { platform::Settings::useValues({}); }

    // Puts a copy of the signed program at `path`, owned by `owner`.
    void placeProgram(const std::string& path, uid_t owner) {
        fs::copy_file(program, path, fs::copy_options::overwrite_existing);
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        ASSERT_EQ(0, chown(path.c_str(), owner, owner));
    }

    TempFolder folder{"trusted"};
    std::string program;
};

// A program is started by its path, so no one else may be able to put
// another in its place on the way. A folder others may write still keeps
// the next entry on the path when it has the sticky bit and that entry
// belongs to root: only its owner or the folder's owner could replace it.
TEST_F(TrustedProgramTest, APathThroughAFolderOthersMayWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "making folders and files of another user needs administrator rights";
    struct Case {
        const char* what;
        mode_t mode;         // of the shared folder
        uid_t folderOwner;   // of the shared folder
        uid_t entryOwner;    // of the entry inside it, on the path
        bool programInside;  // the entry is the program itself, not a folder holding it
        TrustedFile::Result expected;
        const char* reason;  // of a refusal
    } cases[] = {
        {"a folder only root may write", 0755, 0, 0, false, TrustedFile::kTrusted, ""},
        {"a sticky folder all may write, a folder of root next", 01777, 0, 0, false, TrustedFile::kTrusted, ""},
        {"a sticky folder all may write, the program of root next", 01777, 0, 0, true, TrustedFile::kTrusted, ""},
        {"a sticky folder its group may write, a folder of root next", 01770, 0, 0, false, TrustedFile::kTrusted, ""},
        {"a sticky folder, a folder of another user next", 01777, 0, kOther, false, TrustedFile::kUnsafe,
         "/entry is owned by another user"},
        {"a sticky folder, the program of another user next", 01777, 0, kOther, true, TrustedFile::kUnsafe,
         "owned by another user"},
        {"a sticky folder of another user", 01777, kOther, 0, false, TrustedFile::kUnsafe, "is owned by another user"},
        {"a folder all may write, without the sticky bit", 0777, 0, 0, false, TrustedFile::kUnsafe,
         "is writable by group or others"},
        {"a folder all may write, without the sticky bit, the program next", 0777, 0, 0, true, TrustedFile::kUnsafe,
         "is writable by group or others"},
        {"a folder its group may write, without the sticky bit", 0775, 0, 0, false, TrustedFile::kUnsafe,
         "is writable by group or others"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shared = folder.file("shared" + std::to_string(n++));
        ASSERT_EQ(0, mkdir(shared.c_str(), 0755));
        std::string path = shared + "/program";
        if (!c.programInside) {
            const std::string entry = shared + "/entry";
            ASSERT_EQ(0, mkdir(entry.c_str(), 0755));
            ASSERT_EQ(0, chown(entry.c_str(), c.entryOwner, c.entryOwner));
            path = entry + "/program";
        }
        placeProgram(path, c.programInside ? c.entryOwner : 0);
        ASSERT_EQ(0, chown(shared.c_str(), c.folderOwner, c.folderOwner));
        ASSERT_EQ(0, chmod(shared.c_str(), c.mode));

        TrustedFile file;
        std::string why;
        EXPECT_EQ(c.expected, file.openProgram(path, &why)) << why;
        EXPECT_EQ(c.expected == TrustedFile::kTrusted ? path : "", file.checkedPath());
        if (c.expected != TrustedFile::kTrusted) {
            EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
        }
    }
}

// The same through the machine's own /tmp: sticky, root's and writable by
// everyone, as on any Linux system.
TEST_F(TrustedProgramTest, APathThroughTheSystemTemporaryFolder) {
    struct stat st;
    ASSERT_EQ(0, stat("/tmp", &st));
    if (st.st_uid != 0 || (st.st_mode & 01777) != 01777) GTEST_SKIP() << "/tmp is not root's sticky folder here";
    TempFolder inTmp("trusted", "/tmp");
    ASSERT_FALSE(inTmp.path().empty());
    const std::string path = inTmp.file("program");
    placeProgram(path, geteuid());

    TrustedFile file;
    std::string why;
    EXPECT_EQ(TrustedFile::kTrusted, file.openProgram(path, &why)) << why;
    EXPECT_EQ(path, file.checkedPath());
    // Without the sticky bit anyone could rename the folder away and put
    // another in its place.
    ASSERT_EQ(0, chmod(inTmp.path().c_str(), 0777));
    EXPECT_EQ(TrustedFile::kUnsafe, file.openProgram(path, &why));
    EXPECT_NE(std::string::npos, why.find("writable by group or others")) << why;
}

// A refused signature says why: the log that records the refusal is what a
// support engineer has to go on.
TEST_F(TrustedProgramTest, ARefusedSignatureSaysWhy) {
    const std::string expired = folder.file("expired");
    ASSERT_TRUE(writeFile(expired, "#!/bin/sh\nexit 0\n", 0755));
    ASSERT_EQ(0, TestSigner::sign(expired, "signer-expired"));
    const std::string changed = folder.file("changed");
    fs::copy_file(program, changed);
    {
        // One byte of the signed part changed.
        FILE* f = fopen(changed.c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(0, fseek(f, 0, SEEK_SET));
        ASSERT_EQ('#', fputc('#' ^ 1, f) ^ 1);
        fclose(f);
    }
    const std::pair<std::string, std::string> cases[] = {
        {expired, "certificate has expired"},
        {changed, "no verified signature: "},
    };
    for (const auto& c : cases) {
        TrustedFile file;
        std::string why;
        EXPECT_EQ(TrustedFile::kNotSigned, file.open(c.first, &why)) << c.first;
        EXPECT_NE(std::string::npos, why.find(c.second)) << why;
        EXPECT_GT(why.size(), std::string("no verified signature: ").size()) << why;
    }
}

}  // namespace
