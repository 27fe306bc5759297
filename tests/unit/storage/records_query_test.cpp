// The library as the browser front end lists it: search, filters, sort
// orders and pages, the record objects, rows whose file has gone, the info
// object for the search form, and the indexes the list relies on.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <wx/filefn.h>

#include "storage/records_query.h"
#include "storage_fixture.h"

using storagetest::Ids;
using storagetest::StorageTest;
using testsupport::CapturedLog;
using testsupport::WriteFile;

namespace {

// A row of the records table, stored with explicit values.
struct Stored {
    // The tables below fill this struct by position, so the member order is part of every row
    // written there.
    long id;
    const char* name;
    const char* tags;
    const char* handle;
    const char* timestamp;
    long duration;
    long long size;  // the size column; the file on disk has its own
    int uploaded;
    // 1 is listed as incoming and 2 as outgoing; some rows use 0, which is neither.
    int type;
    const char* notes;
};

// Store writes rows with Sql() instead of going through db, which lets a test choose ids, sizes
// and time stamps freely. The price is that the settings' records count does not follow, so a test
// that checks Count must call LoadCount after storing.
class RecordsQueryTest : public StorageTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, then Start, because Store needs the records table to exist.
        StorageTest::SetUp();
        ASSERT_EQ(Start(), 0);
        wxMkdir(folder, 0700);
    }

    // The row (its texts given in UTF-8), and a file with content in the
    // folder the row names.
    void Store(const Stored& r, const std::string& content = "audio", const wxString& in = wxString())
    {
        const wxString path = in.empty() ? folder : in;
        const wxString name = wxString::FromUTF8(r.name);
        // Listing removes rows whose file has gone from an existing folder, so a row stored
        // without its file would vanish at the first query.
        WriteFile(path + "/" + name + ".wav", content);
        // The values are bound, not pasted into the statement, so quotes, backslashes and "%" in
        // the test texts arrive as written. Only file_id '0' and ext 'wav' are the same for each
        // row.
        Sql().Exec(
            "INSERT INTO records (id, name, tags, path, file_id, size, userhandle, timestamp, duration, "
            "uploaded, ext, type, notes) VALUES (?, ?, ?, ?, '0', ?, ?, ?, ?, ?, 'wav', ?, ?)",
            {wxString::Format("%ld", r.id), name, wxString::FromUTF8(r.tags), path,
             wxString::Format("%lld", r.size), wxString::FromUTF8(r.handle), wxString::FromUTF8(r.timestamp),
             wxString::Format("%ld", r.duration), wxString::Format("%d", r.uploaded),
             wxString::Format("%d", r.type), wxString::FromUTF8(r.notes)});
    }
    // The records count as the settings are loaded from the table.
    void LoadCount() { ASSERT_EQ(QMXSettings::Get()->Load(), 0); }
    int Count() const { return QMXSettings::Get()->GetRecordsCount(); }

    std::string List(const RecordsQuery& request, wxString& description)
    {
        return db->QueryRecords(request, description);
    }
    std::string List(const RecordsQuery& request)
    {
        wxString description;
        return List(request, description);
    }
    static RecordsQuery AllInIdOrder()
    {
        // Sort 1 lists ascending ids, and a page of 100 holds all that the tests using this
        // request store.
        RecordsQuery request;
        request.sort = 1;
        request.pageSize = 100;
        return request;
    }

    // The initialiser reads home, which is a member of the base class and therefore already built.
    const wxString folder = home.Path() + "/rec";
};

// The rows are chosen to catch near misses. "axb" would match "a_b" if "_" were a wildcard, and
// "50 percent" would match "50%" in the same way. Sizes 1023 and 1024 lie on either side of 1 KB,
// and rows 5 and 6 share a duration to test ties. Changing a value here shifts the expected ids of
// several cases.
const Stored kLibrary[] = {
    {1, "Bob morning", "work", "bob", "03 45 PM, Monday, 14 December 2009", 600, 2048, 1, 1, ""},
    {2, "Alice", "", "alice", "04 10 PM, Monday, 14 December 2009", 120, 5242880, 0, 2, "call BOB back"},
    {3, "Carol 50% off", "", "carol", "09 00 AM, Tuesday, 15 December 2009", 30, 500, 0, 2, ""},
    {4, "a_b", "bob", "robert", "10 00 AM, Tuesday, 15 December 2009", 7200, 3145728, 1, 1, ""},
    {5, "axb", "", "bob", "11 00 AM, Wednesday, 16 December 2009", 300, 1024, 0, 1, "50 percent"},
    {6, "back\\slash", "", "bobby", "12 00 PM, Wednesday, 16 December 2009", 300, 1023, 0, 2, ""},
};

// The description when no search or filter takes part, which includes a rejected filter and a
// lookup by id alone.
constexpr const char* kAll = "records stored on this machine.";

// A list request; what is left out is empty, sort 0, page 0, 100 a page.
struct Ask {
    // The cases fill these by position: search, filter, value, unit, op, id. The filters "up" and
    // "ty" have no value or unit and carry their choice in op, so uploaded records are {"", "up",
    // "", "", "1"}.
    const char* search = "";
    const char* filter = "";
    const char* value = "";
    const char* unit = "";
    const char* op = "";
    const char* id = "";
    int sort = 0;
    int page = 0;
    int pageSize = 100;
};

// Serves the cases that differ only in numbers, sparing them six empty texts before the sort.
Ask Paged(int sort, int page = 0, int pageSize = 100)
{
    Ask ask;
    ask.sort = sort;
    ask.page = page;
    ask.pageSize = pageSize;
    return ask;
}

TEST_F(RecordsQueryTest, SearchFiltersSortOrdersAndPagesSelectTheirRecordsAndDescribeThem)
{
    const struct {
        // A filter narrows what the search found: "bob" finds 4, 2 and 1 with 7200, 120 and 600
        // seconds, and "> 5 minutes" means above 300, which leaves 4 and 1. The "rb" filter
        // matches part of a handle, so "bob" finds "bobby" too.
        Ask ask;
        // Compared exactly, odd blanks included: a size in bytes ends in a blank before the quote,
        // and the "up" and "ty" texts end in one after it. A unit is written out in full, so "m"
        // reads "minutes" for a duration and "M" reads "MB" for a size.
        const char* description;
        // Order counts as well as content. Sort 0 and the unknown sorts 6 and -1 list the highest
        // id first. Ties follow the direction of the sort: ascending durations give 5 before 6,
        // descending ones 6 before 5. A negative page is taken as the first, a page size of 0 or
        // less lists nothing, and INT_MAX for both must not overflow into a valid offset.
        std::vector<long> ids;
        const char* warning;  // logged as a warning; nullptr: no warning at all
    } cases[] = {
        {{}, kAll, {6, 5, 4, 3, 2, 1}, nullptr},
        // The search looks at tags, name and notes (any case), not at the partner.
        {{"bob"}, "results for search 'bob'", {4, 2, 1}, nullptr},
        // "%", "_" and "\" in the search text match only themselves.
        {{"50%"}, "results for search '50%'", {3}, nullptr},
        {{"a_b"}, "results for search 'a_b'", {4}, nullptr},
        {{"\\"}, "results for search '\\'", {6}, nullptr},
        {{"K\\S"}, "results for search 'K\\S'", {6}, nullptr},
        // Duration: minutes, hours, seconds; a number too large for any unit.
        {{"bob", "du", "5", "m", ">"},
         "results for search 'bob' and filter 'duration > 5 minutes'",
         {4, 1},
         nullptr},
        {{"", "du", "2", "H", ">="}, "results for filter 'duration >= 2 hours'", {4}, nullptr},
        {{"", "du", "300", "seconds", "="}, "results for filter 'duration = 300 seconds'", {6, 5}, nullptr},
        {{"", "du", "5", "minutes", "<>"},
         "results for filter 'duration <> 5 minutes'",
         {4, 3, 2, 1},
         nullptr},
        {{"", "du", "99999999999999999999", "h", "<"},
         "results for filter 'duration < 99999999999999999999 hours'",
         {6, 5, 4, 3, 2, 1},
         nullptr},
        // Size: KB, MB, bytes (the value's leading digits), an empty unit.
        {{"", "sz", "1", "k", ">"}, "results for filter 'size > 1 KB'", {4, 2, 1}, nullptr},
        {{"", "sz", "3", "M", ">="}, "results for filter 'size >= 3 MB'", {4, 2}, nullptr},
        {{"", "sz", "1023", "b", "<="}, "results for filter 'size <= 1023 '", {6, 3}, nullptr},
        {{"", "sz", "1024 bytes", "b", "="}, "results for filter 'size = 1024 bytes '", {5}, nullptr},
        {{"", "sz", "1023", "", "!="}, "results for filter 'size != 1023 '", {5, 4, 3, 2, 1}, nullptr},
        {{"", "up", "", "", "1"}, "results for filter 'uploaded' ", {4, 1}, nullptr},
        {{"", "up", "", "", "0"}, "results for filter 'not uploaded' ", {6, 5, 3, 2}, nullptr},
        {{"", "ty", "", "", "1"}, "results for filter 'incoming' ", {5, 4, 1}, nullptr},
        {{"", "ty", "", "", "2"}, "results for filter 'outgoing' ", {6, 3, 2}, nullptr},
        {{"", "dt", "tuesday"}, "results for filter 'recorded on tuesday'", {4, 3}, nullptr},
        {{"", "dt", "%"}, "results for filter 'recorded on %'", {}, nullptr},
        {{"", "rb", "bob"}, "results for filter 'recorded by bob'", {6, 5, 1}, nullptr},
        // Invalid filters are left out, with a warning.
        {{"", "zz", "5", "m", ">"}, kAll, {6, 5, 4, 3, 2, 1}, "invalid params in advanced search zz > m 5"},
        {{"bob", "du", "5", "m", "> 0 OR 1"},
         "results for search 'bob'",
         {4, 2, 1},
         "invalid params in advanced search du > 0 OR 1 m 5"},
        {{"", "du", "", "m", ">"}, kAll, {6, 5, 4, 3, 2, 1}, "invalid params in advanced search du > m "},
        {{"", "up"}, kAll, {6, 5, 4, 3, 2, 1}, "invalid params in advanced search up   "},
        // One record by its id: the search is ignored, a filter applies.
        {{"", "", "", "", "", "4"}, kAll, {4}, nullptr},
        {{"zzz", "", "", "", "", "4"}, kAll, {4}, nullptr},
        {{"", "up", "", "", "1", "4"}, "results for filter 'uploaded' ", {4}, nullptr},
        {{"", "up", "", "", "0", "4"}, "results for filter 'not uploaded' ", {}, nullptr},
        {{"", "", "", "", "", "x4"}, kAll, {}, nullptr},
        // Sort orders; equal durations and sizes come in id order.
        {Paged(1), kAll, {1, 2, 3, 4, 5, 6}, nullptr},
        {Paged(2), kAll, {3, 2, 5, 6, 1, 4}, nullptr},
        {Paged(3), kAll, {4, 1, 6, 5, 2, 3}, nullptr},
        {Paged(4), kAll, {3, 6, 5, 1, 4, 2}, nullptr},
        {Paged(5), kAll, {2, 4, 1, 5, 6, 3}, nullptr},
        {Paged(6), kAll, {6, 5, 4, 3, 2, 1}, nullptr},
        {Paged(-1), kAll, {6, 5, 4, 3, 2, 1}, nullptr},
        // Pages.
        {Paged(0, 1, 4), kAll, {2, 1}, nullptr},
        {Paged(2, 1, 2), kAll, {5, 6}, nullptr},
        {Paged(0, -3, 2), kAll, {6, 5}, nullptr},
        {Paged(0, 0, 0), kAll, {}, nullptr},
        {Paged(0, 0, -1), kAll, {}, nullptr},
        {Paged(0, INT_MAX, INT_MAX), kAll, {}, nullptr},
    };
    // Stored once for all cases, since a query removes nothing as long as the files are there.
    for (const Stored& r : kLibrary)
        Store(r);

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "search '" << c.ask.search << "' filter '" << c.ask.filter
                                        << "' value '" << c.ask.value << "' unit '" << c.ask.unit << "' op '"
                                        << c.ask.op << "' id '" << c.ask.id << "' sort " << c.ask.sort
                                        << " page " << c.ask.page << " size " << c.ask.pageSize);
        RecordsQuery request;
        request.search = c.ask.search;
        request.filter = c.ask.filter;
        request.value = c.ask.value;
        request.unit = c.ask.unit;
        request.op = c.ask.op;
        request.id = c.ask.id;
        request.sort = c.ask.sort;
        request.page = c.ask.page;
        request.pageSize = c.ask.pageSize;
        // A new log for each case, so that a warning is counted only for the query that caused it.
        CapturedLog log;
        // Starting with a text shows that the query replaces the description and does not append
        // to it or leave it alone.
        wxString description = "stale";

        const std::string list = List(request, description);

        EXPECT_EQ(description, c.description);
        EXPECT_EQ(Ids(list), c.ids) << list;
        // Even a list without records has to be "[]". The check for the first bracket is also what
        // catches an empty text: there rfind gives npos and size() - 1 wraps to the same value, so
        // the next check alone would pass.
        EXPECT_EQ(list.find('['), 0u);
        EXPECT_EQ(list.rfind(']'), list.size() - 1);
        std::vector<wxString> warnings;
        for (const auto& line : log.Lines())
            if (line.level == wxLOG_Warning)
                warnings.push_back(line.text);
        // The whole list is compared, so a second or unexpected warning fails the case just as a
        // missing one does.
        EXPECT_EQ(warnings, c.warning ? std::vector<wxString>{c.warning} : std::vector<wxString>{});
    }
    // Listing deleted nothing: every file is there.
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), "6");
}

TEST_F(RecordsQueryTest, PageTwoOfTenSkipsTwentyRecords)
{
    for (long id = 1; id <= 25; ++id) {
        // Stored holds only a pointer, so the text needs a variable that outlives the call to
        // Store.
        const std::string name = "r" + std::to_string(id);
        Store({id, name.c_str(), "", "bob", "then", 1, 1, 0, 0, ""});
    }
    // Pages count from 0: page 2 of 10 skips 2 * 10 = 20 of the 25 rows and has only 5 left.
    // Ascending these are 21 to 25, descending 5 to 1.
    const struct {
        int sort;
        std::vector<long> ids;
    } cases[] = {
        {1, {21, 22, 23, 24, 25}},
        {0, {5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort);
        RecordsQuery request;
        request.sort = c.sort;
        request.page = 2;
        request.pageSize = 10;
        EXPECT_EQ(Ids(List(request)), c.ids);
    }
}

TEST_F(RecordsQueryTest, RecordObjectsCarryTheirTextsEscapedAndTheFileAsItIsNow)
{
    // The size column says 999: 'sz' is the size of the file on disk.
    Store({7, "Bob's \\ call", "work, o'neil", "bob", "03 45 PM, Monday, 14 December 2009", 3725, 999, 1, 2,
           "line one\nit's \\ two"},
          std::string(1536, 'x'));
    // 90000 seconds are 25 hours, which must not wrap to 01:00:00, and the time stamp is empty.
    Store({8, "Eve", "", "eve", "", 90000, 999, 0, 0, ""}, std::string(512, 'x'));
    // Store always writes '0' as file_id, so NULL is set afterwards; it has to read as an empty
    // 'fid'.
    Sql().Exec("UPDATE records SET file_id=NULL WHERE id=8");
    // A recording above 4 GiB (sparse, so it costs no disk).
    Store({9, "Long", "", "zed", "now", 0, 999, 0, 1, ""}, "");
    // The LL makes the shift a 64-bit one; 5 << 30 does not fit into a 32-bit int.
    ASSERT_EQ(truncate(wxString(folder + "/Long.wav").fn_str(), 5LL << 30), 0);

    // The text is compared as a whole, down to the missing blank between 'up' and 'ty'. In these
    // raw literals a backslash is a real character of the answer, so the line break in the notes
    // comes back as a backslash and an "n". The sizes come from the files: 1536 / 1024 gives 1.50
    // kB, not the 999 of the column.
    EXPECT_EQ(
        List(AllInIdOrder()),
        R"([{'id':'7', 'n':'Bob\'s \\ call', 'e':'wav', 't':'work, o\'neil', 'fid':'0', 'uh':'bob', )"
        R"('sz':'1.50 kB', 'dt':'03 45 PM, Monday, 14 December 2009', 'du':'01:02:05', 'up':1,'ty':2, )"
        R"('no':'line one\nit\'s \\ two'}, )"
        R"({'id':'8', 'n':'Eve', 'e':'wav', 't':'', 'fid':'', 'uh':'eve', 'sz':'512 B', 'dt':'', )"
        R"('du':'25:00:00', 'up':0,'ty':0, 'no':''}, )"
        R"({'id':'9', 'n':'Long', 'e':'wav', 't':'', 'fid':'0', 'uh':'zed', 'sz':'5.00 GB', 'dt':'now', )"
        R"('du':'00:00:00', 'up':0,'ty':1, 'no':''}])");
}

// Texts in any script come back byte for byte (the file found by its
// name in any script too), escaped only where a quoted script text needs
// it: U+2027 and curly quotes share their first bytes with U+2028 and
// U+2029 and stay as they are, as do tabs and other control characters. A
// text that is not UTF-8 reads as empty.
TEST_F(RecordsQueryTest, RecordObjectsKeepTextsInEveryScriptAndReadBrokenTextsAsEmpty)
{
    Store({11, "Zoë 李 🎧", "naïve, “quoted”", "o'neil\\", "tab\there\x01", 61, 1, 0, 1,
           "a\u2028b\u2029c\r\nd\u2027e"},
          "abc");
    Store({12, "plain", "", "bob", "now", 0, 1, 0, 1, "x"}, "abc");
    // The casts put raw bytes into text columns, which a bound wxString could not do. FF never
    // occurs in UTF-8, and E2 80 is a three-byte character cut short. The whole text reads as
    // empty, so the valid "a" and "b" around FF go too.
    Sql().Exec("UPDATE records SET notes = CAST(X'61FF62' AS TEXT), tags = CAST(X'E280' AS TEXT) WHERE id = 12");

    // These are ordinary literals, so a doubled backslash stands for one in the answer. U+2028 and
    // U+2029 must arrive as six-character escapes, while U+2027, the tab and the control character
    // arrive as themselves.
    EXPECT_EQ(List(AllInIdOrder()),
              "[{'id':'11', 'n':'Zoë 李 🎧', 'e':'wav', 't':'naïve, “quoted”', 'fid':'0', 'uh':'o\\'neil\\\\', "
              "'sz':'3 B', 'dt':'tab\there\x01', 'du':'00:01:01', 'up':0,'ty':1, "
              "'no':'a\\u2028b\\u2029c\\r\\nd\u2027e'}, "
              "{'id':'12', 'n':'plain', 'e':'wav', 't':'', 'fid':'0', 'uh':'bob', 'sz':'3 B', 'dt':'now', "
              "'du':'00:00:00', 'up':0,'ty':1, 'no':''}]");
}

TEST(RecordTexts, SizesInUnitsOf1024WithTwoDecimals)
{
    // The unit is chosen before rounding: 1048575 bytes are one short of a megabyte, so they stay
    // in kB and round up to 1024.00. TB is the largest unit, which is why 5 << 50 gives 5 * 1024 =
    // 5120.00 TB. Zero and negative sizes have no number at all.
    const struct {
        long long bytes;
        const char* text;
    } cases[] = {
        {0, "Not Available"},    {-1, "Not Available"},     {1, "1 B"},
        {1023, "1023 B"},        {1024, "1.00 kB"},         {1536, "1.50 kB"},
        {1048575, "1024.00 kB"}, {1048576, "1.00 MB"},      {5000000000LL, "4.66 GB"},
        {3LL << 40, "3.00 TB"},  {5LL << 50, "5120.00 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::SizeText(c.bytes), c.text) << c.bytes;
}

TEST(RecordTexts, DurationsAsHoursMinutesSecondsWithoutWrappingTheHours)
{
    // The hours have at least two digits and grow as needed: 360000 / 3600 is 100. A negative
    // duration gets one sign in front of the whole, so -61 is one minute and one second with a
    // minus.
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},     {59, "00:00:59"},    {60, "00:01:00"},      {3725, "01:02:05"},
        {86399, "23:59:59"}, {90000, "25:00:00"}, {360000, "100:00:00"}, {-61, "-00:01:01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::DurationText(c.seconds), c.text) << c.seconds;
}

// A file deleted from its folder takes its row with it; a folder that is
// not there (a drive not mounted) keeps its rows for when it comes back.
TEST_F(RecordsQueryTest, ListingDropsRowsWhoseFileHasGoneButKeepsThoseOfAMissingFolder)
{
    const wxString drive = home.Path() + "/usb";
    wxMkdir(drive, 0700);
    Store({1, "Kept", "", "bob", "then", 5, 5, 0, 0, ""});
    Store({2, "Deleted", "", "bob", "then", 5, 5, 0, 0, ""});
    Store({3, "On the drive", "", "bob", "then", 5, 5, 0, 0, ""}, "audio", drive);
    // Store went past the settings, so the count has to be loaded before the query can be seen to
    // lower it.
    LoadCount();
    ASSERT_EQ(Count(), 3);
    wxRemoveFile(folder + "/Deleted.wav");
    // The file must go first, because wxRmdir removes only an empty folder.
    wxRemoveFile(drive + "/On the drive.wav");
    ASSERT_TRUE(wxRmdir(drive));
    CapturedLog log;

    EXPECT_EQ(Ids(List(AllInIdOrder())), std::vector<long>{1});
    // Row 3 is left out of the list but still in the table; only row 2, whose folder exists
    // without the file, was deleted. The count accordingly falls from 3 to 2.
    EXPECT_EQ(Sql().Rows("SELECT id FROM records"), (std::vector<std::vector<wxString>>{{"1"}, {"3"}}));
    EXPECT_EQ(Count(), 2);
    EXPECT_TRUE(
        log.Contains("file " + folder + "/Deleted.wav with id 2 does not exist in QMXDB::QueryRecords"));

    // Listed again: nothing more goes.
    EXPECT_EQ(Ids(List(AllInIdOrder())), std::vector<long>{1});
    EXPECT_EQ(Count(), 2);

    // The drive is back.
    wxMkdir(drive, 0700);
    WriteFile(drive + "/On the drive.wav", "audio");
    // Row 3 is listed again simply because its file can be found. Nothing was inserted, so the
    // count stays at 2.
    EXPECT_EQ(Ids(List(AllInIdOrder())), (std::vector<long>{1, 3}));
    EXPECT_EQ(Count(), 2);
}

TEST_F(RecordsQueryTest, InfoObjectGivesTheCountTheAccountAndTheDistinctTimeAndPartnerTexts)
{
    // A time stamp is split at its commas, and each part is trimmed and kept once, in order of
    // first appearance: "it's, ,  then" gives "it's" and "then", and "then,it's" adds nothing. An
    // empty library has no 'dt' or 'rb' at all, whereas a record with an empty time stamp still
    // gives 'dt':[].
    const struct {
        const char* what;
        std::vector<Stored> records;
        bool associated;
        const char* username;
        const char* info;
    } cases[] = {
        {"empty library", {}, false, "", "{'n':'0', 'v':'1.3.0.0', 'as':0, 'un':'', 'pw':''}"},
        {"two records by alice on one Monday",
         {{1, "a", "", "alice", "03 45 PM, Monday, 14 December 2009", 1, 1, 0, 0, ""},
          {2, "b", "", "alice", "04 10 PM, Monday, 14 December 2009", 1, 1, 0, 0, ""}},
         false,
         "",
         "{'n':'2', 'v':'1.3.0.0', 'as':0, 'un':'', 'pw':'', "
         "'dt':['03 45 PM', 'Monday', '14 December 2009', '04 10 PM'], 'rb':['alice']}"},
        {"an empty time stamp",
         {{1, "a", "", "bob", "", 1, 1, 0, 0, ""}},
         false,
         "",
         "{'n':'1', 'v':'1.3.0.0', 'as':0, 'un':'', 'pw':'', 'dt':[], 'rb':['bob']}"},
        {"texts to escape, an associated account",
         {{1, "a", "", "o'neil\\x", "it's, ,  then", 1, 1, 0, 0, ""},
          {2, "b", "", "bob", "then,it's", 1, 1, 0, 0, ""}},
         true,
         "o'neil@example.com",
         "{'n':'2', 'v':'1.3.0.0', 'as':1, 'un':'o\\'neil@example.com', 'pw':'', "
         "'dt':['it\\'s', 'then'], 'rb':['o\\'neil\\\\x', 'bob']}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases reuse ids 1 and 2 and expect only their own rows. No LoadCount is needed after
        // storing, yet 'n' must match them.
        Sql().Exec("DELETE FROM records");
        for (const Stored& r : c.records)
            Store(r);
        QMXSettings::Get()->SetAssociatedStatus(c.associated);
        QMXSettings::Get()->SetUsername(c.username);
        // A password is set in every case so that the empty 'pw' expected above shows it is not
        // given out.
        QMXSettings::Get()->SetPassword("0123456789abcdef0123456789abcdef01234567");

        EXPECT_EQ(db->GetInfoObject(), c.info);
    }
}

TEST_F(RecordsQueryTest, ADatabaseFailureAnswersAnEmptyText)
{
    Store(kLibrary[0]);
    // With the table gone, the next statements on it fail inside db, which must turn the exception
    // into an empty answer and a logged error.
    Sql().Exec("DROP TABLE records");
    CapturedLog log;
    wxString description;

    EXPECT_EQ(List(AllInIdOrder(), description), "");
    // The description depends on the request alone, so it is filled in even though no rows could
    // be read.
    EXPECT_EQ(description, kAll);
    EXPECT_EQ(db->GetInfoObject(), "");
    int failures = 0;
    for (const auto& line : log.Lines())
        failures += line.level == wxLOG_Error && line.text.StartsWith("SQL exception ");
    // One error for each of the two calls: a failure is neither swallowed nor logged twice.
    EXPECT_EQ(failures, 2);
}

// The statements that would otherwise read or sort the whole table.
bool UsesIndexes(const storagetest::SqlFile& sql, const wxString& statement)
{
    // Stays false if the plan has no steps, so an empty answer does not pass as an indexed one.
    bool searchedOrOrdered = false;
    for (const auto& step : sql.Rows("EXPLAIN QUERY PLAN " + statement)) {
        // The last column of EXPLAIN QUERY PLAN holds the readable text of the step.
        const wxString& detail = step.back();
        // "TEMP B-TREE" means that SQLite sorts the rows itself. A SCAN that names no index reads
        // the table from end to end, while one using an index walks the rows already in order and
        // can stop at the LIMIT. A SEARCH passes, as it jumps to its rows.
        if (detail.Contains("TEMP B-TREE") || (detail.StartsWith("SCAN") && !detail.Contains("USING INDEX")))
            return false;
        searchedOrOrdered = true;
    }
    return searchedOrOrdered;
}

void ExpectIndexedStatements(const storagetest::SqlFile& sql)
{
    // The file lookup by name, folder and extension, and the duration and size orders in both
    // directions. The id as second key runs the same way as the first, matching the tie order the
    // list tests expect.
    for (const char* statement : {
             "SELECT id FROM records WHERE name='a' AND path='/rec' AND ext='wav'",
             "SELECT * FROM records ORDER BY duration ASC, id ASC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY duration DESC, id DESC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY size ASC, id ASC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY size DESC, id DESC LIMIT 100 OFFSET 0",
         })
        EXPECT_TRUE(UsesIndexes(sql, statement)) << statement;
}

TEST_F(StorageTest, NewAndOldDatabasesGetTheIndexesOfTheRecordsList)
{
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    // Closes the database before its file is read by Sql() and then removed.
    db.reset();
    {
        SCOPED_TRACE("new");
        ExpectIndexedStatements(Sql());
    }
    wxRemoveFile(DbFile());

    MakeOldDatabase(false);
    // Without them the lookup of a file reads every row.
    ASSERT_FALSE(UsesIndexes(Sql(), "SELECT id FROM records WHERE name='a' AND path='/rec' AND ext='wav'"));
    db = std::make_unique<QMXDB>();
    // Opening alone has to add the indexes to a database that already has its tables.
    ASSERT_EQ(db->Open(), 0);
    db.reset();
    SCOPED_TRACE("old");
    ExpectIndexedStatements(Sql());
    // The old row must survive the upgrade.
    EXPECT_EQ(Sql().Value("SELECT name FROM records"), "Bob");
}

TEST_F(StorageTest, AnIndexThatCannotBeMadeLeavesTheDatabaseUsable)
{
    MakeOldDatabase(false);
    // Its name is taken, so the index on sizes cannot be made.
    Sql().Exec("CREATE TABLE records_by_size(x)");
    CapturedLog log;

    // Start has to succeed although one index fails; the failure is only logged.
    ASSERT_EQ(Start(), 0);

    EXPECT_TRUE(log.Contains("SQL exception"));
    EXPECT_FALSE(UsesIndexes(Sql(), "SELECT * FROM records ORDER BY size ASC, id ASC LIMIT 1"));
    // The index on durations is there all the same, so one failure neither stops nor undoes the
    // others.
    EXPECT_TRUE(UsesIndexes(Sql(), "SELECT * FROM records ORDER BY duration ASC, id ASC LIMIT 1"));
    long id = 0;
    // The returned 0 is the status; the id itself comes back through the second argument.
    EXPECT_EQ(db->GetRecordId(wxFileName("/rec/Bob.wav"), id), 0);
    EXPECT_EQ(id, 1);
}

}  // namespace
