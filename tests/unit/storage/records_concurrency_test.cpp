// Notes typed on the HTTP server thread while the recorder's thread adds
// records: every note ends up in exactly one record, whole, and the records
// count matches the rows.
#include <set>
#include <thread>

#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::WriteFile;

namespace {

// There are far more notes than records, so many records can take several notes and a note may be
// typed at any point of an insertion.
constexpr int kNotes = 300;
constexpr int kRecords = 40;

TEST_F(StorageTest, NotesTypedWhileRecordsAreAddedLandInExactlyOneRecord)
{
    ASSERT_EQ(Start(), 0);
    const wxString folder = home.Path() + "/rec";
    wxMkdir(folder, 0700);

    // Neither thread takes a lock here: keeping the calls apart is left to db, which both use at
    // once.
    std::thread typing([&] {
        for (int i = 0; i < kNotes; ++i)
            db->AddPendingNote(wxString::Format("t%d", i), wxString::Format("note %d", i));
    });
    std::thread recording([&] {
        for (int i = 0; i < kRecords; ++i) {
            const wxString file = wxString::Format("%s/call %d.wav", folder, i);
            WriteFile(file, "RIFF");
            wxString notes;
            db->AddCallRecord(wxFileName(file), "", "bob", "then", i, 1, notes, false);
        }
    });
    typing.join();
    recording.join();
    WriteFile(folder + "/last.wav", "RIFF");
    wxString notes;
    // Notes typed after the recorder's last record are still pending. This record, added once both
    // threads have ended, collects them; without it the total could fall short.
    ASSERT_EQ(db->AddCallRecord(wxFileName(folder + "/last.wav"), "", "", "", 0, 0, notes, false), 0);

    // A multiset keeps duplicates, so a note stored in two records raises both the total and its
    // own count. A set would hide that.
    std::multiset<wxString> lines;
    for (const auto& row : Sql().Rows("SELECT notes FROM records"))
        for (const wxString& line : wxSplit(row[0], '\n', '\0'))
            if (!line.empty())
                lines.insert(line);
    ASSERT_EQ(lines.size(), size_t(kNotes));
    for (int i = 0; i < kNotes; ++i)
        EXPECT_EQ(lines.count(wxString::Format("t%d : note %d", i, i)), 1u) << i;
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), kRecords + 1);
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), wxString::Format("%d", kRecords + 1));
}

}  // namespace
