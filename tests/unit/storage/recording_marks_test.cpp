// The marks of recording files, kept in the data folder: real files, real
// renames, and (as root) real file systems of their own: a ramfs, which
// keeps no extended attributes, and a small tmpfs that fills up.
#include <sys/xattr.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "storage/file_rename.h"
#include "storage/recording_marks.h"
#include "support/test_support.h"

using testsupport::ScopedMount;
using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

storage::UnlistedRecording Row()
{
    storage::UnlistedRecording row;
    row.timestamp = "03 45 PM, Monday, 14 December 2009";
    row.userHandle = "alice.local";
    row.callType = 2;
    row.tags = "bob, smith";
    row.title = "Bob Smith";
    row.partnerHandle = "bob.smith";
    row.partnerName = "Bob\nSmith";
    return row;
}

std::vector<wxString> MarkFiles()
{
    std::vector<wxString> names;
    wxDir dir(storage::MarksFolder());
    wxString name;
    if (dir.IsOpened())
        for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
            names.push_back(name);
    return names;
}

class RecordingMarksTest : public ::testing::Test {
protected:
    wxString Recording(const wxString& folder, const wxString& name)
    {
        wxMkdir(folder, 0700);
        const wxString path = folder + "/" + name;
        WriteFile(path, "RIFF and some audio");
        return path;
    }

    TempHome home;
    testsupport::CapturedLog log;
};

// Both marks are kept and read back, whatever the file system of the
// recording: ramfs keeps no extended attributes, where marks on the file
// could not be set at all. A line break in a field cannot split the
// mark's fields.
TEST_F(RecordingMarksTest, MarksAreKeptOnAFileSystemWithoutExtendedAttributes)
{
    ScopedMount ramfs(home.Path() + "/ramfs", "ramfs");
    std::vector<wxString> folders{home.Path() + "/disk"};
    if (ramfs.Mounted())
        folders.push_back(home.Path() + "/ramfs");
    for (const wxString& folder : folders) {
        SCOPED_TRACE(folder);
        const wxString path = Recording(folder, "Bob Smith, 15.45.wav");

        ASSERT_TRUE(storage::MarkUnlisted(path, Row()));
        ASSERT_TRUE(storage::MarkForMp3(path, true));

        storage::UnlistedRecording read;
        ASSERT_TRUE(storage::ReadUnlistedMark(path, read));
        EXPECT_EQ(read.timestamp, Row().timestamp);
        EXPECT_EQ(read.userHandle, "alice.local");
        EXPECT_EQ(read.callType, 2);
        EXPECT_EQ(read.tags, "bob, smith");
        EXPECT_EQ(read.partnerHandle, "bob.smith");
        EXPECT_EQ(read.partnerName, "Bob Smith");
        EXPECT_EQ(storage::ReadMp3Mark(path), storage::Mp3Request::DeleteWav);
        EXPECT_EQ(storage::ReadMp3Mark(folder + "/other.wav"), storage::Mp3Request::None);

        storage::ClearUnlistedMark(path);
        storage::ClearMp3Mark(path);
        EXPECT_FALSE(storage::ReadUnlistedMark(path, read));
        EXPECT_EQ(storage::ReadMp3Mark(path), storage::Mp3Request::None);
    }
    if (!ramfs.Mounted())
        GTEST_SKIP() << "ramfs needs root to be mounted; only the plain folder was tried";
}

// The call's facts known at its start stay when the row's facts are added
// at its end, which tell nothing of the partner.
TEST_F(RecordingMarksTest, TheRowsFactsAreAddedToTheCallsFacts)
{
    const wxString path = Recording(home.Path() + "/My Tarnels", "1260805500.wav");
    storage::UnlistedRecording start;
    start.title = "Bob Smith";
    start.userHandle = "alice.local";
    start.partnerHandle = "bob.smith";
    start.partnerName = "Bob Smith";
    ASSERT_TRUE(storage::MarkUnlisted(path, start));
    storage::UnlistedRecording end;
    end.timestamp = "03 46 PM, Monday, 14 December 2009";
    end.userHandle = "alice.local";
    end.callType = 1;
    end.tags = "bob, smith";
    ASSERT_TRUE(storage::MarkUnlisted(path, end));

    storage::UnlistedRecording read;
    ASSERT_TRUE(storage::ReadUnlistedMark(path, read));
    EXPECT_EQ(read.timestamp, end.timestamp);
    EXPECT_EQ(read.callType, 1);
    EXPECT_EQ(read.tags, "bob, smith");
    EXPECT_EQ(read.title, "Bob Smith");
    EXPECT_EQ(read.partnerHandle, "bob.smith");
    EXPECT_EQ(read.partnerName, "Bob Smith");
}

// A mark follows its file through a rename, whichever way the rename is
// made (within a folder; into another file system, which copies); the name
// it leaves has no mark, and a mark left at the new name by a file that was
// there once goes.
TEST_F(RecordingMarksTest, AMarkFollowsItsFileThroughARename)
{
    ScopedMount ramfs(home.Path() + "/ramfs", "ramfs");
    struct Case {
        const char* what;
        wxString to;
    };
    std::vector<Case> cases{{"same folder", home.Path() + "/My Tarnels/Bob Smith, 15.45.wav"}};
    if (ramfs.Mounted())
        cases.push_back({"another file system", home.Path() + "/ramfs/Bob Smith, 15.45.wav"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString from = Recording(home.Path() + "/My Tarnels", "1260805500.wav");
        // A file of that name once had marks, and went without them.
        WriteFile(c.to, "an older recording");
        ASSERT_TRUE(storage::MarkForMp3(c.to, false));
        ASSERT_TRUE(wxRemoveFile(c.to));
        ASSERT_TRUE(storage::MarkUnlisted(from, Row()));

        ASSERT_EQ(storage::RenameNoReplace(from, c.to), 0);

        storage::UnlistedRecording read;
        EXPECT_TRUE(storage::ReadUnlistedMark(c.to, read));
        EXPECT_EQ(read.partnerHandle, "bob.smith");
        EXPECT_EQ(storage::ReadMp3Mark(c.to), storage::Mp3Request::None) << "the old file's mark is gone";
        EXPECT_FALSE(storage::ReadUnlistedMark(from, read));
        storage::ClearUnlistedMark(c.to);
        wxRemoveFile(c.to);
    }
    EXPECT_TRUE(MarkFiles().empty());
}

// The data folder full (it shares a small file system with the
// recordings): the mark set while there was room still follows its file to
// its final name, where the next start reads it.
TEST_F(RecordingMarksTest, AMarkFollowsARenameOnAFullDisk)
{
    const wxString disk = home.Path() + "/disk";
    ScopedMount tmpfs(disk, "tmpfs", "size=1m,mode=0700");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "a small file system of its own needs root to be mounted";
    setenv("XDG_DATA_HOME", (disk + "/data").utf8_str(), 1);
    const wxString temp = Recording(disk + "/My Tarnels", "1260805500.wav");
    storage::UnlistedRecording start;
    start.title = "Bob Smith";
    start.partnerHandle = "bob.smith";
    ASSERT_TRUE(storage::MarkUnlisted(temp, start));
    testsupport::FillFileSystem(disk);
    EXPECT_FALSE(storage::MarkUnlisted(temp, Row())) << "the disk is full";

    const wxString named = disk + "/My Tarnels/Bob Smith, 15.45.wav";
    ASSERT_EQ(storage::RenameNoReplace(temp, named), 0);

    storage::UnlistedRecording read;
    ASSERT_TRUE(storage::ReadUnlistedMark(named, read));
    EXPECT_EQ(read.title, "Bob Smith");
    EXPECT_EQ(read.partnerHandle, "bob.smith");
    EXPECT_EQ(storage::TidyMarks(), 0) << "the moved mark is kept";
    storage::ClearUnlistedMark(named);
    EXPECT_FALSE(storage::ReadUnlistedMark(named, read));
    EXPECT_TRUE(MarkFiles().empty());
}

// At start-up the marks whose file has gone go; those of files that are
// there stay, and so do those of a folder that is not there (a drive not
// mounted), and what a kill left of a mark being written goes.
TEST_F(RecordingMarksTest, MarksOfGoneFilesAreTidiedAway)
{
    const wxString kept = Recording(home.Path() + "/My Tarnels", "kept.wav");
    const wxString gone = Recording(home.Path() + "/My Tarnels", "gone.wav");
    const wxString unmounted = Recording(home.Path() + "/Share", "away.wav");
    for (const wxString& path : {kept, gone, unmounted}) {
        ASSERT_TRUE(storage::MarkForMp3(path, true));
        ASSERT_TRUE(storage::MarkUnlisted(path, Row()));
    }
    ASSERT_TRUE(wxRemoveFile(gone));
    ASSERT_TRUE(wxFileName::Rmdir(home.Path() + "/Share", wxPATH_RMDIR_RECURSIVE));
    WriteFile(storage::MarksFolder() + "/.0123456789abcdef.mp3.Ab12Cd", "half");

    EXPECT_EQ(storage::TidyMarks(), 2);

    EXPECT_EQ(MarkFiles().size(), 4u);
    EXPECT_EQ(storage::ReadMp3Mark(kept), storage::Mp3Request::DeleteWav);
    EXPECT_EQ(storage::ReadMp3Mark(unmounted), storage::Mp3Request::DeleteWav);
    EXPECT_TRUE(log.Contains("removed the mark mp3 of " + gone));
}

// Marks an earlier version set as extended attributes of the file are
// still read, and go with the mark.
TEST_F(RecordingMarksTest, MarksOfAnEarlierVersionAreStillRead)
{
    const wxString path = Recording(home.Path() + "/My Tarnels", "Bob Smith, 15.45.wav");
    const std::string unlisted = "1\n03 45 PM, Monday, 14 December 2009\nalice.local\n1\nbob, smith";
    if (lsetxattr(path.fn_str(), "user.tarnel.unlisted", unlisted.data(), unlisted.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder keeps no extended attributes";
    ASSERT_EQ(lsetxattr(path.fn_str(), "user.tarnel.mp3", "keep", 4, 0), 0);

    storage::UnlistedRecording read;
    ASSERT_TRUE(storage::ReadUnlistedMark(path, read));
    EXPECT_EQ(read.timestamp, "03 45 PM, Monday, 14 December 2009");
    EXPECT_EQ(read.userHandle, "alice.local");
    EXPECT_EQ(read.callType, 1);
    EXPECT_EQ(read.tags, "bob, smith");
    EXPECT_EQ(storage::ReadMp3Mark(path), storage::Mp3Request::KeepWav);

    storage::ClearUnlistedMark(path);
    storage::ClearMp3Mark(path);
    EXPECT_FALSE(storage::ReadUnlistedMark(path, read));
    EXPECT_EQ(storage::ReadMp3Mark(path), storage::Mp3Request::None);
}

}  // namespace
