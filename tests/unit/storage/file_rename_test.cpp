// Moving a file to a new name without replacing what is there, by each of
// the three ways the move may take.
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "storage/file_rename.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The move returns 0 on success or an errno value on failure; the name only labels a failing pass.
struct Way {
    const char* name;
    std::function<int(const wxString&, const wxString&)> move;
};

// Link and copy are called directly, so both are tested even where a rename would succeed.
const Way kWays[] = {
    {"rename", storage::RenameNoReplace},
    {"link", storage::LinkNoReplace},
    {"copy", storage::CopyNoReplace},
};

TEST(FileRename, EachWayMovesToAFreeNameAndRefusesATakenOne)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        // A fresh folder for each way: the c.wav left by one would make the next fail with EEXIST.
        TempDir dir;
        WriteFile(dir / "a.wav", "recording a");
        // 0600 is narrower than the usual 0644 for new files, so the mode check at the end catches
        // a copy made with default permissions.
        chmod((dir / "a.wav").fn_str(), 0600);
        WriteFile(dir / "b.wav", "recording b");

        EXPECT_EQ(way.move(dir / "a.wav", dir / "b.wav"), EEXIST);
        EXPECT_EQ(ReadFile(dir / "a.wav"), "recording a");
        EXPECT_EQ(ReadFile(dir / "b.wav"), "recording b");

        // 300 + 4 = 304 characters exceed the usual limit of 255 bytes; the error must come back
        // as itself, with the source kept.
        EXPECT_EQ(way.move(dir / "a.wav", dir / wxString(300, 'n') + ".wav"), ENAMETOOLONG);
        EXPECT_EQ(ReadFile(dir / "a.wav"), "recording a");

        ASSERT_EQ(way.move(dir / "a.wav", dir / "c.wav"), 0);
        EXPECT_FALSE(wxFileExists(dir / "a.wav"));
        EXPECT_EQ(ReadFile(dir / "c.wav"), "recording a");
        struct stat st {};
        ASSERT_EQ(stat((dir / "c.wav").fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Across file systems the move copies and removes the original, still
// without replacing.
TEST(FileRename, AMoveToAnotherFileSystemCopies)
{
    TempDir here;
    // A writable array, since mkdtemp fills in the X's in place.
    char pattern[] = "/dev/shm/tarnel-test-XXXXXX";
    if (!wxDirExists("/dev/shm") || !mkdtemp(pattern))
        GTEST_SKIP() << "no second file system";
    const wxString there = pattern;
    struct stat a {}, b {};
    stat(here.Path().fn_str(), &a);
    stat(pattern, &b);
    // Equal device numbers mean a plain rename would work and no copy be tested. GTEST_SKIP
    // returns at once, so the folder goes first.
    if (a.st_dev == b.st_dev) {
        wxRmdir(there);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    WriteFile(here / "a.wav", "recording a");
    WriteFile(there + "/taken.wav", "taken");

    EXPECT_EQ(storage::RenameNoReplace(here / "a.wav", there + "/taken.wav"), EEXIST);
    EXPECT_EQ(ReadFile(there + "/taken.wav"), "taken");
    EXPECT_EQ(storage::RenameNoReplace(here / "a.wav", there + "/a.wav"), 0);
    EXPECT_FALSE(wxFileExists(here / "a.wav"));
    EXPECT_EQ(ReadFile(there + "/a.wav"), "recording a");

    // wxRmdir removes only an empty folder.
    wxRemoveFile(there + "/a.wav");
    wxRemoveFile(there + "/taken.wav");
    wxRmdir(there);
}

TEST(FileRename, OnlyABareNameNamesAFile)
{
    for (const char* name : {"Bob", "Bob, 03.45 PM", "...", "a\\b", " x "})
        EXPECT_TRUE(storage::IsBareFileName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "/", "../x", "x/"})
        EXPECT_FALSE(storage::IsBareFileName(name)) << name;
    // Built in pieces because a plain literal would end at the NUL and be tested as "a".
    EXPECT_FALSE(storage::IsBareFileName(wxString("a") + wxUniChar(0) + "b"));
}

}  // namespace
