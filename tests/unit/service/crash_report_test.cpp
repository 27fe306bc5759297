// The crash report built from what a crash left: the archive's files and
// their contents, the database copy without the account (the original
// untouched), what is left out when missing, discarding, and the upload to
// the online-service stand-in.
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/zipstrm.h>

#include "service/crash_report.h"
#include "service/http_transfer.h"
#include "service/sha1.h"
#include "service_standin.h"
#include "storage/database.h"
#include "support/test_support.h"
#include "unit/storage/storage_fixture.h"

namespace {

// SetUp stores this account in the library, and the archive test then searches the database copy's
// raw bytes for it.
const char* const kUser = "tester@example.com";
const time_t kCrashTime = 1260799200;  // 2009-12-14 14:00:00 UTC

struct ArchiveEntry {
    std::string name;
    std::string bytes;
};

// Unpacks a zip held in memory. Entries come back in archive order, which the tests depend on when
// they address them by index.
std::vector<ArchiveEntry> ReadArchive(const std::string& zipBytes)
{
    wxMemoryInputStream in(zipBytes.data(), zipBytes.size());
    wxZipInputStream zip(in);
    std::vector<ArchiveEntry> entries;
    // GetNextEntry passes ownership of a new entry, so the unique_ptr frees it, and its null at
    // the end of the archive ends the loop. It also opens that entry for reading, so the reads
    // below stop at the entry's own end.
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()}) {
        std::string bytes;
        char buffer[4096];
        // The last chunk of an entry is usually shorter than the buffer, so the count appended is
        // LastRead and not the buffer's size.
        while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
            bytes.append(buffer, zip.LastRead());
        entries.push_back({entry->GetName().utf8_string(), bytes});
    }
    return entries;
}

// Keeps the archive's order, so comparing the result checks the order of the files as well as
// their presence.
std::vector<std::string> Names(const std::vector<ArchiveEntry>& entries)
{
    std::vector<std::string> names;
    for (const ArchiveEntry& e : entries)
        names.push_back(e.name);
    return names;
}

// Each test starts with the state a crashed run leaves: a library with an account, a log, and a
// report folder holding the exception context.
class CrashReportTest : public storagetest::StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // The folder comes from CrashReport itself, so the fixture plants the context where the
        // class says it belongs.
        folder = CrashReport::FolderIn(DataFolder());
        ASSERT_EQ(Start(), 0);
        // The digest is what the library stores as the password. It is kept in a member so the
        // archive test can look for it.
        digest = Sha1Hex("secret").utf8_string();
        ASSERT_EQ(db->StoreAssociation(kUser, digest, true), 0);
        // Letting go of the database here means the fixture holds no connection while a report
        // copies the file or a test compares its bytes.
        db.reset();  // as the crashed run left it
        testsupport::WriteFile(LogFile(), "12:00:00: a line of the log\n");
        wxMkdir(folder, 0700);
        testsupport::WriteFile(folder + "/exception_context.txt",
                               "Signal: 11 (SIGSEGV)\nTime: " + std::to_string(kCrashTime) + "\nBacktrace:\n");
    }

    wxString LogFile() const { return DataFolder() + "/log.txt"; }

    // Builds with a fresh CrashReport, so the result depends on what lies in the folder and not on
    // an earlier object. The checks are EXPECT because the ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    std::vector<ArchiveEntry> BuildAndRead()
    {
        CrashReport report(folder);
        EXPECT_TRUE(report.IsPending());
        EXPECT_TRUE(report.Build(LogFile(), DbFile()));
        return ReadArchive(testsupport::ReadFile(report.ArchivePath()));
    }

    wxString folder;
    std::string digest;
    testsupport::UtcCLocale utc;
};

TEST_F(CrashReportTest, ArchiveHoldsContextTimestampLogAndDatabaseWithoutTheAccount)
{
    // Read before the build, so the comparison at the end shows whether building changed the
    // library's file.
    const std::string original = testsupport::ReadFile(DbFile());
    const std::vector<ArchiveEntry> entries = BuildAndRead();
    // This must be an ASSERT: the lines below index entries 0 to 3 and would read past the end of
    // a shorter list.
    ASSERT_EQ(Names(entries),
              (std::vector<std::string>{"exception_context.txt", "timestamp.txt", "log.txt", "Tarnel.db"}));
    EXPECT_EQ(entries[0].bytes, testsupport::ReadFile(folder + "/exception_context.txt"));
    EXPECT_EQ(entries[1].bytes, "2009-12-14 14:00:00");
    EXPECT_EQ(entries[2].bytes, "12:00:00: a line of the log\n");

    // The copy reads as the library with an empty account, and neither the
    // user name nor the digest is anywhere in its bytes.
    const wxString copy = DataFolder() + "/copy-from-archive.db";
    // SQLite opens the copy by path, so the bytes from the archive go to a file first.
    testsupport::WriteFile(copy, entries[3].bytes);
    storagetest::SqlFile sql(copy);
    // In SQL, joining with NULL gives NULL, so a plain "|" shows that both columns hold empty
    // strings.
    EXPECT_EQ(sql.Value("SELECT username || '|' || password FROM settings"), "|");
    // The other settings survive: the association flag stored by SetUp is still set, though the
    // account is blank.
    EXPECT_EQ(sql.Value("SELECT associated_status FROM settings"), "1");
    // A query cannot see everything in the file. SQLite may leave overwritten values in unused
    // parts of its pages, so the raw bytes are searched too.
    EXPECT_EQ(entries[3].bytes.find(digest), std::string::npos);
    EXPECT_EQ(entries[3].bytes.find(kUser), std::string::npos);

    // The library's own file is as it was.
    EXPECT_EQ(testsupport::ReadFile(DbFile()), original);
    // This also shows that the digest really was in the library, without which the searches of the
    // copy would prove nothing.
    EXPECT_EQ(storagetest::SqlFile(DbFile()).Value("SELECT password FROM settings"), wxString(digest));
    // Nothing of the copy is left beside the archive.
    EXPECT_FALSE(wxFileExists(folder + "/database-copy.db"));
}

TEST_F(CrashReportTest, WhatIsMissingOrUnreadableIsLeftOut)
{
    // prepare damages the healthy files, and names lists what the archive must still hold, in
    // order.
    struct Case {
        const char* name;
        std::function<void(const wxString& log, const wxString& db)> prepare;
        std::vector<std::string> names;
    };
    // The context and the timestamp appear in all four cases, since they do not depend on the log
    // or the database. In the third case the file exists, but 4096 times "x" is no SQLite
    // database, so it is left out just like a missing one.
    const std::vector<Case> cases = {
        {"no log", [](const wxString& log, const wxString&) { wxRemoveFile(log); },
         {"exception_context.txt", "timestamp.txt", "Tarnel.db"}},
        {"no database", [](const wxString&, const wxString& db) { wxRemoveFile(db); },
         {"exception_context.txt", "timestamp.txt", "log.txt"}},
        {"a database that is not one",
         [](const wxString&, const wxString& db) { testsupport::WriteFile(db, std::string(4096, 'x')); },
         {"exception_context.txt", "timestamp.txt", "log.txt"}},
        {"no data folder yet",
         [](const wxString& log, const wxString& db) { wxRemoveFile(log); wxRemoveFile(db); },
         {"exception_context.txt", "timestamp.txt"}},
    };
    // The healthy contents are kept here because each case starts from them again, after the
    // previous one removed or overwrote a file.
    const std::string log = testsupport::ReadFile(LogFile());
    const std::string db = testsupport::ReadFile(DbFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(LogFile(), log);
        testsupport::WriteFile(DbFile(), db);
        // Build keeps an archive that already exists. Without this removal the second case would
        // read the archive of the first.
        if (wxFileExists(CrashReport(folder).ArchivePath()))
            wxRemoveFile(CrashReport(folder).ArchivePath());
        c.prepare(LogFile(), DbFile());
        EXPECT_EQ(Names(BuildAndRead()), c.names);
    }
}

TEST_F(CrashReportTest, TimestampIsTheLocalTimeOfTheCrash)
{
    EXPECT_EQ(CrashReport::TimestampText(kCrashTime), "2009-12-14 14:00:00");
    // A POSIX zone string counts westward, so "CET-1" is one hour ahead of UTC and 14:00 becomes
    // 15:00. The C library takes up the changed variable with tzset.
    wxSetEnv("TZ", "CET-1");
    tzset();
    EXPECT_EQ(CrashReport::TimestampText(kCrashTime), "2009-12-14 15:00:00");
    // Back to UTC before the second half, which turns a local time text into ticks again.
    wxSetEnv("TZ", "UTC");
    tzset();

    // A context without its time: the time the file was written.
    const time_t before = time(nullptr);
    // Overwrites the fixture's context with one that has no "Time:" line, so the build has to fall
    // back on the file's time.
    testsupport::WriteFile(folder + "/exception_context.txt", "Signal: 6 (SIGABRT)\n");
    const std::vector<ArchiveEntry> entries = BuildAndRead();
    ASSERT_GE(entries.size(), 2u);
    wxDateTime stamp;
    ASSERT_TRUE(std::regex_match(entries[1].bytes, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << entries[1].bytes;
    ASSERT_TRUE(stamp.ParseFormat(wxString(entries[1].bytes), "%Y-%m-%d %H:%M:%S"));
    // The second of slack allows for a file time that lags slightly behind the clock read above.
    EXPECT_GE(stamp.GetTicks(), before - 1);
    EXPECT_LE(stamp.GetTicks(), time(nullptr));
}

TEST_F(CrashReportTest, ABuiltArchiveIsKeptUntilDiscarded)
{
    CrashReport report(folder);
    ASSERT_TRUE(report.Build(LogFile(), DbFile()));
    const std::string first = testsupport::ReadFile(report.ArchivePath());
    // A later start, before the user answered: the archive of the crash
    // stays, whatever the log holds now.
    testsupport::WriteFile(LogFile(), "the next run's line\n");
    ASSERT_TRUE(report.Build(LogFile(), DbFile()));
    // A rebuilt archive would hold the new log line, so equal bytes show that the second Build
    // kept the first archive.
    EXPECT_EQ(testsupport::ReadFile(report.ArchivePath()), first);

    report.Discard();
    EXPECT_FALSE(report.IsPending());
    EXPECT_TRUE(wxDirExists(folder));  // the next crash writes into it
    wxArrayString left;
    // Hidden files are listed too, so a leftover with a leading dot would also fail the test.
    wxDir::GetAllFiles(folder, &left, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(report.Build(LogFile(), DbFile()));  // nothing to build from
}

TEST_F(CrashReportTest, SendPostsTheArchiveToTheService)
{
    servicetest::ServiceStandIn service;
    wxSetEnv("TARNEL_SERVICE_URL", service.BaseUrl());
    CrashReport report(folder);
    ASSERT_TRUE(report.Build(LogFile(), DbFile()));
    EXPECT_EQ(report.Send(nullptr), 0);
    const std::string received = service.Control("GET", "crashdumps/1");
    // Comparing with the file on disk shows that the upload arrived whole and unaltered, zero
    // bytes included.
    EXPECT_EQ(received, testsupport::ReadFile(report.ArchivePath()));
    EXPECT_NE(service.Control("GET", "crashdumps").find("1.3.0.0"), std::string::npos);

    // A refused report is a failure.
    service.AddFault(R"({"kind": "crashdump", "action": "error", "status": 500, "count": 1})");
    // The fault has a count of 1 and is used up by this second sending of the same archive.
    EXPECT_EQ(report.Send(nullptr), -1);
    wxUnsetEnv("TARNEL_SERVICE_URL");
}

}  // namespace
