// The records table: a finished recording's row, the changes that follow
// its file (conversion, upload, new name, tags, notes, deletion) and the
// notes typed during a call.
#include <functional>

#include <wx/dir.h>
#include <wx/filefn.h>

#include "storage/schema.h"
#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Rows = std::vector<std::vector<wxString>>;

namespace {

// The fixture starts the database in a temporary home and gives each test an empty recordings
// folder beneath it. Tests call the database object, then check the result from outside: raw SQL
// for the row, the disk for the file, the settings object for the record count and a captured log
// for the messages. A test passes only when these agree, so a change to one record operation
// usually has to keep row, file and count in step.
class RecordsTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs against a database
        // that did not start.
        ASSERT_EQ(Start(), 0);
        wxMkdir(folder, 0700);
    }

    wxString Path(const wxString& fullName) const { return folder + "/" + fullName; }

    // A file in the recordings folder and its row; the row's id.
    long AddRecording(const wxString& fullName, const std::string& content = "RIFF....WAVE")
    {
        WriteFile(Path(fullName), content);
        wxString notes;
        long id = -1;
        // EXPECT is used because ASSERT cannot return from a function with a value; on failure the
        // id stays -1. The handle "bob", time "then", duration 5 and the 1 reappear in rows that
        // tests compare whole, so changing them here breaks those tests. Notes still pending at
        // this point would go into this row.
        EXPECT_EQ(db->AddCallRecord(wxFileName(Path(fullName)), "", "bob", "then", 5, 1, notes, false), 0);
        EXPECT_EQ(db->GetRecordId(wxFileName(Path(fullName)), id), 0);
        return id;
    }
    Rows Row(long id) const
    {
        // The result is empty when the id has no row, which is how the deletion tests recognise a
        // dropped record.
        return Sql().Rows(wxString::Format("SELECT * FROM records WHERE id=%ld", id));
    }
    // This is the counter kept by the settings object, not a count of table rows, so checking it
    // shows that the operations keep it up to date.
    int Count() const { return QMXSettings::Get()->GetRecordsCount(); }
    // Every entry of the home folder, recursively: nothing may appear
    // outside the recordings folder.
    wxArrayString EverythingUnderHome() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(home.Path(), &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        // The order in which a directory is read is not fixed, so the list is sorted to make two
        // of them comparable.
        files.Sort();
        return files;
    }

    const wxString folder = home.Path() + "/rec";
};

TEST_F(RecordsTest, AddCallRecordStoresTheFileTheCallAndTheNotesTypedMeanwhile)
{
    // The dot inside the time checks that only the last one splits off the extension: the name
    // column must keep "03.45 PM".
    const wxString file = Path("Bob, 03.45 PM, 14-12-09.wav");
    WriteFile(file, std::string(1000, 'x'));
    ASSERT_EQ(db->AddPendingNote("03 46 PM", "first"), 0);
    ASSERT_EQ(db->AddPendingNote("03 47 PM", "it's the second"), 0);
    wxString notes;

    // The id text "x7" is not a number, so the row gets the table's own first id, 1.
    ASSERT_EQ(db->AddCallRecord(wxFileName(file), "bob", "", "03 45 PM, Monday, 14 December 2009", 42, 2,
                                notes, false, "x7"),
              0);

    const wxString typed = "03 46 PM : first\n03 47 PM : it's the second\n";
    EXPECT_EQ(notes, typed);
    // The 1000 is the size of the file on disk, and the "0" before it is the false passed for
    // uploaded. The apostrophe in the note must come back unchanged.
    EXPECT_EQ(Sql().Rows("SELECT * FROM records"),
              (Rows{{"1", "Bob, 03.45 PM, 14-12-09", "bob", folder, "0", "1000", "Not Available",
                     "03 45 PM, Monday, 14 December 2009", "42", "0", "wav", "2", typed}}));
    EXPECT_EQ(Count(), 1);

    // The notes went with the first record; an id text that is a number is
    // used.
    const wxString other = Path("Carol.mp3");
    WriteFile(other, "ID3");
    ASSERT_EQ(db->AddCallRecord(wxFileName(other), "", "carol", "now", 7, 0, notes, true, "17"), 0);
    // The variable still held the first call's text, so an empty string proves that the call
    // overwrote it.
    EXPECT_EQ(notes, "");
    EXPECT_EQ(Sql().Rows("SELECT id, name, userhandle, uploaded, ext, notes FROM records WHERE id=17"),
              (Rows{{"17", "Carol", "carol", "1", "mp3", ""}}));
    EXPECT_EQ(Count(), 2);

    long id = -1;
    EXPECT_EQ(db->GetRecordId(wxFileName(file), id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(db->GetRecordId(wxFileName(other), id), 0);
    EXPECT_EQ(id, 17);
    // A record is found by folder, name and extension together: the right name with mp3 instead of
    // wav, or in the parent folder, finds nothing.
    EXPECT_EQ(db->GetRecordId(wxFileName(Path("Bob, 03.45 PM, 14-12-09.mp3")), id), -1);
    EXPECT_EQ(db->GetRecordId(wxFileName(home.Path() + "/Carol.mp3"), id), -1);
}

TEST_F(RecordsTest, AFailedInsertKeepsThePendingNotesForTheNextRecord)
{
    ASSERT_EQ(db->AddPendingNote("t", "kept"), 0);
    // Without its table the insert must fail, after the note has already been queued.
    Sql().Exec("DROP TABLE records");
    CapturedLog log;
    WriteFile(Path("Bob.wav"), "x");
    wxString notes = "unchanged";

    EXPECT_EQ(db->AddCallRecord(wxFileName(Path("Bob.wav")), "", "", "", 1, 0, notes, false), -1);
    EXPECT_TRUE(log.Contains("SQL exception"));
    EXPECT_EQ(notes, "unchanged");
    EXPECT_EQ(Count(), 0);

    // With the table back, the same call succeeds and picks up the note that the failed one left
    // pending.
    Sql().Exec(schema::kCreateRecords);
    ASSERT_EQ(db->AddCallRecord(wxFileName(Path("Bob.wav")), "", "", "", 1, 0, notes, false), 0);
    EXPECT_EQ(notes, "t : kept\n");
    EXPECT_EQ(Count(), 1);
}

TEST_F(RecordsTest, SetTagsStoresTheNormalisedList)
{
    // Commas and whitespace both separate tags, empty pieces vanish, and a repeat is dropped only
    // when its case matches too: "Work work WORK work" loses just the last word.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"work, work,urgent  call", "work, urgent, call"},
        {" ,, ,  ", ""},
        {"", ""},
        {"Work work WORK work", "Work, work, WORK"},
        {"\turgent,\nlater", "urgent, later"},
        {"o'neil, back\\slash", "o'neil, back\\slash"},
    };
    const long id = AddRecording("Bob.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        CapturedLog log;
        // SetTags rewrites its argument, so the caller sees the same normalised list that goes
        // into the row.
        wxString tags = c.given;
        ASSERT_EQ(db->SetTags(id, tags), 0);
        EXPECT_EQ(tags, c.stored);
        EXPECT_EQ(Sql().Value(wxString::Format("SELECT tags FROM records WHERE id=%ld", id)), c.stored);
        EXPECT_TRUE(log.Contains(wxString::Format("tags updated for file id %ld to %s", id, c.stored)));
    }
}

// The extension change follows the conversion: the row takes the new
// file's size with its extension.
TEST_F(RecordsTest, NotesUploadAndExtensionChangeOnlyTheirColumns)
{
    const long id = AddRecording("Bob.wav", std::string(300, 'x'));
    const long other = AddRecording("Carol.wav");
    const Rows otherRow = Row(other);
    // The converted file must exist before SetFileExt runs, since the size goes from 300 to 70 by
    // looking at it.
    WriteFile(Path("Bob.mp3"), std::string(70, 'm'));
    CapturedLog log;

    wxString message;
    ASSERT_EQ(db->SetNotes(id, "call back\nit's urgent", message), 0);
    EXPECT_EQ(message, "Notes updated");
    ASSERT_EQ(db->SetUploaded(id, "f3a9"), 0);
    // The row is looked up under its old wav name, and only then becomes mp3.
    ASSERT_EQ(db->SetFileExt(wxFileName(Path("Bob.wav")), "mp3"), 0);

    EXPECT_EQ(Row(id), (Rows{{wxString::Format("%ld", id), "Bob", "", folder, "f3a9", "70", "bob", "then",
                              "5", "1", "mp3", "1", "call back\nit's urgent"}}));
    EXPECT_EQ(Row(other), otherRow);
    EXPECT_TRUE(log.Contains(wxString::Format("notes updated for file id %ld to call back\nit's urgent", id)));

    EXPECT_EQ(db->SetFileExt(wxFileName(Path("Nobody.wav")), "mp3"), -1);
    EXPECT_TRUE(log.Contains("file " + Path("Nobody.wav") + " not found in db"));
    EXPECT_EQ(Row(other), otherRow);
}

TEST_F(RecordsTest, RenameMovesTheFileAndTheRow)
{
    const long id = AddRecording("Bob, 15.45.wav", "audio of bob");
    CapturedLog log;
    wxString message;

    // The new name is given without an extension; the file keeps its wav.
    ASSERT_EQ(db->RenameRecord(id, "Robert at work", message), 0);

    EXPECT_FALSE(wxFileExists(Path("Bob, 15.45.wav")));
    EXPECT_EQ(ReadFile(Path("Robert at work.wav")), "audio of bob");
    EXPECT_EQ(Sql().Value(wxString::Format("SELECT name FROM records WHERE id=%ld", id)), "Robert at work");
    EXPECT_EQ(db->GetRecordFile(id).GetFullPath(), Path("Robert at work.wav"));
    EXPECT_TRUE(log.Contains(wxString::Format("file id %ld renamed to Robert at work", id)));
}

// A name that is taken, or one that would reach outside the record's
// folder, leaves every file and every row as it was.
TEST_F(RecordsTest, RenameNeverReplacesAFileNorLeavesTheFolder)
{
    const long bob = AddRecording("Bob.wav", "audio of bob");
    const long carol = AddRecording("Carol.wav", "audio of carol");
    // With this folder present, "sub/Bob" would be a possible target, so its refusal comes from
    // the name and not from a missing directory.
    wxMkdir(folder + "/sub", 0700);
    const Rows rows = Sql().Rows("SELECT * FROM records");
    const wxArrayString before = EverythingUnderHome();

    for (const char* name : {"Carol", "../Bob", "sub/Bob", "/tmp/Bob", ".", "..", ""}) {
        SCOPED_TRACE(name);
        CapturedLog log;
        // A refused name leaves the message alone, unlike the missing file and queued conversion
        // cases, which fill it in.
        wxString message = "untouched";
        EXPECT_EQ(db->RenameRecord(bob, name, message), -1);
        EXPECT_EQ(message, "untouched");
        EXPECT_TRUE(log.Contains(wxString("rename file fiailed, name ") + name));
    }
    EXPECT_EQ(ReadFile(Path("Bob.wav")), "audio of bob");
    EXPECT_EQ(ReadFile(Path("Carol.wav")), "audio of carol");
    EXPECT_EQ(Sql().Rows("SELECT * FROM records"), rows);
    EXPECT_EQ(EverythingUnderHome(), before);
    EXPECT_EQ(db->GetRecordFile(carol).GetFullPath(), Path("Carol.wav"));
}

TEST_F(RecordsTest, RenameOfARecordWhoseFileHasGoneDropsTheRow)
{
    const long id = AddRecording("Bob.wav");
    wxRemoveFile(Path("Bob.wav"));
    CapturedLog log;
    wxString message;

    EXPECT_EQ(db->RenameRecord(id, "Robert", message), -1);

    EXPECT_EQ(message, "File does not exist. It has been either moved or deleted.");
    EXPECT_TRUE(Row(id).empty());
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(log.Contains(
        wxString::Format("file %s with id %ld does not exist in QMXDB::RenameRecord", Path("Bob.wav"), id)));

    // A record whose whole folder is missing (a drive not mounted) stays.
    const long away = AddRecording("Away.wav");
    ASSERT_TRUE(wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE));
    EXPECT_EQ(db->RenameRecord(away, "Robert", message), -1);
    EXPECT_EQ(Row(away).size(), 1u);
    // The first record has been dropped, so the one counted here is Away.
    EXPECT_EQ(Count(), 1);
}

TEST_F(RecordsTest, RenameWaitsWhileTheFileIsQueuedForConversion)
{
    const long id = AddRecording("Bob.wav", "audio");
    wxString asked;
    bool queued = true;
    // The check captures both locals by reference: the test flips its answer through queued and
    // reads back which path was asked about.
    db->SetConversionQueuedCheck([&](const wxString& stem) {
        asked = stem;
        return queued;
    });
    wxString message;

    EXPECT_EQ(db->RenameRecord(id, "Robert", message), -1);
    EXPECT_EQ(message, "MP3 conversion in progress. Please try after some time.");
    // The question is put with the full path less its extension, so it names the recording
    // whichever format it is in.
    EXPECT_EQ(asked, Path("Bob"));
    EXPECT_EQ(ReadFile(Path("Bob.wav")), "audio");

    queued = false;
    EXPECT_EQ(db->RenameRecord(id, "Robert", message), 0);
    EXPECT_EQ(ReadFile(Path("Robert.wav")), "audio");
}

TEST_F(RecordsTest, DeletingAnMp3RecordRemovesItsWavTwinButAWavRecordKeepsItsMp3)
{
    const long bob = AddRecording("Bob.mp3", "mp3 of bob");
    WriteFile(Path("Bob.wav"), "wav of bob");
    const long carol = AddRecording("Carol.wav", "wav of carol");
    WriteFile(Path("Carol.mp3"), "mp3 of carol");
    // Four files but two records: the twins were written straight to disk and have no rows.
    ASSERT_EQ(Count(), 2);
    CapturedLog log;

    ASSERT_EQ(db->DeleteRecord(bob), 0);
    EXPECT_FALSE(wxFileExists(Path("Bob.mp3")));
    EXPECT_FALSE(wxFileExists(Path("Bob.wav")));
    EXPECT_TRUE(Row(bob).empty());
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(log.Contains(wxString::Format("deleted file %s id %ld", Path("Bob"), bob)));

    ASSERT_EQ(db->DeleteRecord(carol), 0);
    EXPECT_FALSE(wxFileExists(Path("Carol.wav")));
    // The mp3 outlives its wav record, so deletion of twins works in one direction only.
    EXPECT_EQ(ReadFile(Path("Carol.mp3")), "mp3 of carol");
    EXPECT_EQ(Count(), 0);
}

TEST_F(RecordsTest, DeletingARecordWhoseFileHasGoneStillDropsTheRow)
{
    const long id = AddRecording("Bob.wav");
    wxRemoveFile(Path("Bob.wav"));
    CapturedLog log;

    // A missing file is not an error for deletion, whereas renaming returns -1 in the same
    // situation, though both drop the row.
    EXPECT_EQ(db->DeleteRecord(id), 0);
    EXPECT_TRUE(Row(id).empty());
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(log.Contains(
        wxString::Format("file %s with id %ld does not exist in QMXDB::DeleteRecord", Path("Bob.wav"), id)));

    // An id without a row changes no count.
    EXPECT_EQ(db->DeleteRecord(id), 0);
    EXPECT_EQ(Count(), 0);
    // With no row to build a path from, the returned file name is not valid, and callers can test
    // it with IsOk.
    EXPECT_FALSE(db->GetRecordFile(id).IsOk());
}

}  // namespace
