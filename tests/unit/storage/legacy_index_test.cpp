// The import of a legacy library index into the records table: the rows
// its entries give, the oldest index moved from the recordings folder,
// indexes that cannot be read, and imports that fail half way or meet ids
// already taken.
#include <unistd.h>

#include <wx/filefn.h>

#include "storage/legacy_index.h"
#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::CapturedLog;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Rows = std::vector<std::vector<wxString>>;

namespace {

const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class LegacyIndexTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        ASSERT_EQ(Start(), 0);
        wxMkdir(folder, 0700);
        QMXSettings::Get()->SetRecordDir(folder);
    }

    wxString DataIndex(const char* name = "index.xml") const { return DataFolder() + "/" + name; }

    int Import()
    {
        IndexerHost host;
        host.dataFolder = DataFolder();
        host.recordDir = folder;
        host.showLoadError = [this] { ++errorWindows; };
        return QMXIndexer(*db, host).Init();
    }

    // Each record as id, name, path, ext, tags, user, time stamp, duration,
    // uploaded, type.
    Rows Records() const
    {
        return Sql().Rows("SELECT id, name, path, ext, tags, userhandle, timestamp, duration, uploaded, type "
                          "FROM records ORDER BY id");
    }
    int Count() const { return QMXSettings::Get()->GetRecordsCount(); }

    const wxString folder = home.Path() + "/rec";
    int errorWindows = 0;
};

// An index of two entries named First and Second (ids 1 and 2).
std::string TwoEntries(const wxString& path)
{
    const std::string folder(path.utf8_str());
    return std::string(kHead) + "<QMXINDEX><FILEIDMAP>"
         + "<F><FILEID>1</FILEID><FILENAME>First</FILENAME><FILEPATH>" + folder + "</FILEPATH><DURATION>1</DURATION>"
           "<TIMESTAMP>t1</TIMESTAMP></F>"
         + "<F><FILEID>2</FILEID><FILENAME>Second</FILENAME><FILEPATH>" + folder + "</FILEPATH><DURATION>2</DURATION>"
           "<TIMESTAMP>t2</TIMESTAMP></F>"
         + "</FILEIDMAP></QMXINDEX>\n";
}

TEST_F(LegacyIndexTest, EachEntryBecomesARowWithItsDefaults)
{
    const std::string path(folder.utf8_str());
    const std::string index = std::string(kHead) + "<QMXINDEX>\n<FILEIDMAP>\n"
        // No extension, no time stamp: from the name; uploaded; two tags.
        "<FILE><FILEID>3</FILEID><FILENAME>Bob, 03 45 PM, Monday, 14 December 2009</FILENAME>"
        "<FILEPATH>" + path + "</FILEPATH><DURATION>2 minutes, 5 seconds</DURATION><UPLOADED>yes</UPLOADED>"
        "<USERHANDLE>bob</USERHANDLE><COLOUR>red</COLOUR></FILE>\n"
        // An id attribute of its own; a name without a comma.
        "<FILE id=\"9\"><FILEID>4</FILEID><FILENAME>Bob</FILENAME><FILEEXT>wav</FILEEXT><FILEPATH>" + path +
        "</FILEPATH><DURATION>1 hours, 0 minutes, 1 seconds</DURATION><USERHANDLE>bob</USERHANDLE></FILE>\n"
        // A plain number; no partner; an empty extension.
        "<FILE><FILEID>5</FILEID><FILENAME>Carl</FILENAME><FILEEXT></FILEEXT><FILEPATH>" + path +
        "</FILEPATH><DURATION>300</DURATION><TIMESTAMP>yesterday</TIMESTAMP></FILE>\n"
        // Durations that are no number of seconds.
        "<FILE><FILEID>6</FILEID><FILENAME>Dora</FILENAME><FILEPATH>" + path +
        "</FILEPATH><DURATION>45 seconds</DURATION><TIMESTAMP>t</TIMESTAMP></FILE>\n"
        "<FILE><FILEID>7</FILEID><FILENAME>Emil</FILENAME><FILEPATH>" + path +
        "</FILEPATH><DURATION>a while</DURATION><TIMESTAMP>t</TIMESTAMP></FILE>\n"
        // Not a number: left out.
        "<FILE><FILEID>x8</FILEID><FILENAME>Fred</FILENAME></FILE>\n"
        "</FILEIDMAP>\n<TAGMAP>\n"
        "<TAG id=\"work\">3,x,5</TAG><TAG id=\"home\">3</TAG><TAG id=\"home\">3</TAG>"
        "<TAG id=\"empty\">y</TAG><TAG>3</TAG>\n"
        "</TAGMAP>\n</QMXINDEX>\n";
    WriteFile(DataIndex(), index);
    WriteFile(folder + "/Carl.mp3", "ID3 then the sound");
    CapturedLog log;

    ASSERT_EQ(Import(), 0);

    const Rows expected = {
        {"3", "Bob, 03 45 PM, Monday, 14 December 2009", folder, "mp3", "work, home", "bob",
         "03 45 PM, Monday, 14 December 2009", "125", "1", "0"},
        {"5", "Carl", folder, "mp3", "work", "Not Available", "yesterday", "300", "0", "0"},
        {"6", "Dora", folder, "mp3", "", "Not Available", "t", "45", "0", "0"},
        {"7", "Emil", folder, "mp3", "", "Not Available", "t", "0", "0", "0"},
        {"9", "Bob", folder, "wav", "", "bob", "Not available", "3601", "0", "0"},
    };
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(Sql().Value("SELECT size FROM records WHERE id=5"), "18");
    EXPECT_EQ(Count(), 5);
    // The import runs once: the index is kept under its old name.
    EXPECT_FALSE(wxFileExists(DataIndex()));
    EXPECT_EQ(ReadFile(DataIndex("index_old.xml")), index);
    for (const char* line : {"wrong id, discarding entry", "wrong id in tagmap, ignoring",
                             "empty id array, discarding entry", "wrong tagmap entry, discarding",
                             "migraded index to db"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(errorWindows, 0);

    // A later start finds nothing to import.
    ASSERT_EQ(Import(), 0);
    EXPECT_EQ(Records(), expected);
}

TEST_F(LegacyIndexTest, AnIndexWithNoRecordingsOrNoneAtAllImportsNothing)
{
    ASSERT_EQ(Import(), 0);
    EXPECT_FALSE(wxFileExists(DataIndex("index_old.xml")));

    WriteFile(DataIndex(), std::string(kHead) + "<QMXINDEX><FILEIDMAP/><TAGMAP/></QMXINDEX>\n");
    ASSERT_EQ(Import(), 0);
    EXPECT_EQ(Records(), Rows());
    EXPECT_TRUE(wxFileExists(DataIndex("index_old.xml")));
}

TEST_F(LegacyIndexTest, TheOldestIndexMovesFromTheRecordingsFolderAndNamesIt)
{
    const std::string oldest = std::string(kHead)
        + "<QMXINDEX><FILEIDMAP><F><FILEID>1</FILEID><FILENAME>Gina</FILENAME><DURATION>7</DURATION>"
          "<TIMESTAMP>t</TIMESTAMP></F></FILEIDMAP><TAGMAP/></QMXINDEX>\n";
    WriteFile(folder + "/index.xml", oldest);
    CapturedLog log;

    ASSERT_EQ(Import(), 0);

    EXPECT_EQ(Records(), Rows({{"1", "Gina", folder, "mp3", "", "Not Available", "t", "7", "0", "0"}}));
    EXPECT_FALSE(wxFileExists(folder + "/index.xml"));
    EXPECT_EQ(ReadFile(folder + "/index_backup.xml"), oldest);
    EXPECT_TRUE(log.Contains("backed up old index file before migrating"));
    const std::string imported = ReadFile(DataIndex("index_old.xml"));
    EXPECT_NE(imported.find("<FILEPATH>" + std::string(folder.utf8_str()) + "</FILEPATH>"), std::string::npos)
        << imported;
    EXPECT_FALSE(wxFileExists(DataIndex()));
}

// An index that cannot be read stops the start-up with the error window and
// changes nothing: the file stays for a later start, no row is added.
TEST_F(LegacyIndexTest, AnIndexThatCannotBeReadStopsAndChangesNothing)
{
    const std::string deep = std::string(kHead) + "<QMXINDEX>" + [] {
        std::string nested;
        for (int i = 0; i < 5000; ++i)
            nested += "<a>";
        return nested;
    }() + "</QMXINDEX>";
    const struct {
        const char* what;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"not XML", "this is no index\n", "could not load index file"},
        {"cut short", std::string(kHead) + "<QMXINDEX><FILEIDMAP><F><FILEID>1", "could not load index file"},
        {"another root", std::string(kHead) + "<INDEX><FILEIDMAP/></INDEX>", "corrupt index file"},
        {"entities", std::string(kHead) + "<!DOCTYPE QMXINDEX [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                     "<QMXINDEX><FILEIDMAP><F><FILEID>1</FILEID><FILENAME>&b;</FILENAME></F></FILEIDMAP></QMXINDEX>",
         "the index declares a document type: refused"},
        {"nested beyond reason", deep, "could not load index file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(DataIndex(), c.bytes);
        CapturedLog log;
        errorWindows = 0;
        EXPECT_EQ(Import(), -1);
        EXPECT_EQ(errorWindows, 1);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(ReadFile(DataIndex()), c.bytes);
        EXPECT_EQ(Records(), Rows());
        EXPECT_FALSE(wxFileExists(DataIndex("index_old.xml")));
    }

    // Larger than any index can be: refused before it is read.
    WriteFile(DataIndex(), "");
    ASSERT_EQ(::truncate(DataIndex().fn_str(), off_t(legacyindex::kMaxIndexBytes) + 1), 0);
    CapturedLog log;
    EXPECT_EQ(Import(), -1);
    EXPECT_TRUE(log.Contains("is larger than"));
}

// A row that cannot be added leaves the table as it was and the index in
// place; once the cause is gone the next start imports everything.
TEST_F(LegacyIndexTest, AFailureHalfWayChangesNothing)
{
    WriteFile(DataIndex(), TwoEntries(folder));
    Sql().Exec("CREATE TRIGGER refuse_second BEFORE INSERT ON records WHEN NEW.name='Second' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    CapturedLog log;

    EXPECT_EQ(Import(), -1);
    EXPECT_EQ(errorWindows, 1);
    EXPECT_TRUE(log.Contains("could not export file id 2 to db"));
    EXPECT_TRUE(log.Contains("export to db failed"));
    EXPECT_EQ(Records(), Rows());
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(wxFileExists(DataIndex()));

    Sql().Exec("DROP TRIGGER refuse_second;");
    ASSERT_EQ(Import(), 0);
    EXPECT_EQ(Records().size(), 2u);
    EXPECT_EQ(Count(), 2);
}

// Every entry with a usable FILEID becomes a row of its own, under an id no
// other entry of the index has: a FILEID used twice, an id taken by a
// recording made since and an "id" that is no number all get the index's
// next free numbers (logged); a negative FILEID is refused. Tags come in the
// tag map's order and follow the FILEID.
TEST_F(LegacyIndexTest, EveryEntryGetsAnIdNoOtherEntryHas)
{
    Sql().Exec("INSERT INTO records (id, name, tags, path, size, userhandle, timestamp, duration, ext) "
               "VALUES (2, 'Newer', '', ?, 0, 'x', 'now', 9, 'wav')",
               {folder});
    const std::string path(folder.utf8_str());
    const auto entry = [&path](const std::string& head, const char* fileId, const char* name) {
        return head + "<FILEID>" + fileId + "</FILEID><FILENAME>" + name + "</FILENAME><FILEPATH>" + path +
               "</FILEPATH><DURATION>1</DURATION><TIMESTAMP>t</TIMESTAMP></F>";
    };
    WriteFile(DataIndex(), std::string(kHead) + "<QMXINDEX><FILEIDMAP>" + entry("<F>", "1", "Anna") +
                               entry("<F>", "1", "Bert") + entry("<F>", "2", "Cleo") + entry("<F>", "3", "Dora") +
                               entry("<F>", "-4", "Emil") + entry("<F id=\"five\">", "5", "Fred") +
                               "</FILEIDMAP><TAGMAP><TAG id=\"zeta\">1,3</TAG><TAG id=\"alpha\">1,-4</TAG>"
                               "</TAGMAP></QMXINDEX>\n");
    CapturedLog log;

    ASSERT_EQ(Import(), 0);

    EXPECT_EQ(Sql().Rows("SELECT id, name, tags FROM records ORDER BY id"), Rows({
                                                                                 {"1", "Anna", "zeta, alpha"},
                                                                                 {"2", "Newer", ""},
                                                                                 {"3", "Dora", "zeta"},
                                                                                 {"6", "Bert", "zeta, alpha"},
                                                                                 {"7", "Cleo", ""},
                                                                                 {"8", "Fred", ""},
                                                                             }));
    EXPECT_EQ(Count(), 5);
    for (const char* line : {"FILEID 1 is used by more than one entry: Bert is imported under the number 6",
                             "wrong id, discarding entry", "wrong id in tagmap, ignoring",
                             "is imported under the id 7", "record id \"five\" is no usable id"})
        EXPECT_TRUE(log.Contains(line)) << line;
}

// A kill after the import's commit but before the index is renamed leaves
// the index in place: the next start only renames it, even where ids were
// taken (a second import would add those rows again).
TEST_F(LegacyIndexTest, AnIndexFoundAgainAfterItsImportIsOnlyRenamed)
{
    Sql().Exec("INSERT INTO records (id, name, tags, path, size, userhandle, timestamp, duration, ext) "
               "VALUES (2, 'Newer', '', ?, 0, 'x', 'now', 9, 'wav')",
               {folder});
    const std::string index = TwoEntries(folder);
    WriteFile(DataIndex(), index);
    ASSERT_EQ(Import(), 0);
    const Rows imported = Records();
    ASSERT_EQ(imported.size(), 3u);
    const int count = Count();
    // What the kill leaves: the rows committed, the index not yet renamed.
    wxRemoveFile(DataIndex("index_old.xml"));
    WriteFile(DataIndex(), index);
    CapturedLog log;

    ASSERT_EQ(Import(), 0);

    EXPECT_EQ(Records(), imported);
    EXPECT_EQ(Count(), count);
    EXPECT_FALSE(wxFileExists(DataIndex()));
    EXPECT_EQ(ReadFile(DataIndex("index_old.xml")), index);
    EXPECT_TRUE(log.Contains("was imported before"));
    EXPECT_EQ(errorWindows, 0);
}

// An id already in the table: the same file's row means imported already;
// another file's row (a recording made since) leaves the old one a new id.
TEST_F(LegacyIndexTest, IdsAlreadyTakenNeverBlockTheImport)
{
    const wxString sameFile = "INSERT INTO records (id, name, tags, path, size, userhandle, timestamp, duration, ext) "
                              "VALUES (1, 'First', '', ?, 0, 'x', 't1', 1, 'mp3')";
    const wxString otherFile = "INSERT INTO records (id, name, tags, path, size, userhandle, timestamp, duration, ext) "
                               "VALUES (2, 'Newer', '', ?, 0, 'x', 'now', 9, 'wav')";
    Sql().Exec(sameFile, {folder});
    Sql().Exec(otherFile, {folder});
    WriteFile(DataIndex(), TwoEntries(folder));
    CapturedLog log;

    ASSERT_EQ(Import(), 0);

    const Rows rows = Sql().Rows("SELECT id, name FROM records ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<wxString>({"1", "First"}));
    EXPECT_EQ(rows[1], std::vector<wxString>({"2", "Newer"}));
    EXPECT_EQ(rows[2][1], "Second");
    EXPECT_TRUE(log.Contains("record id 2 is taken by"));
}

TEST(LegacyIndexDuration, TextsBecomeSeconds)
{
    const struct {
        const char* text;
        const char* seconds;
    } cases[] = {
        {"300", "300"},
        {"2 minutes, 5 seconds", "125"},
        {"1 hours, 0 minutes, 1 seconds", "3601"},
        {"45 seconds", "45"},
        {"1 hours, x minutes, 1 seconds", "3601"},
        {"99999999999999999999 hours, 1 minutes, 0 seconds", "60"},
        {"a while", "a while"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(legacyindex::DurationText(c.text), c.seconds) << c.text;
}

}  // namespace
