// Transcripts in the library: the request kept until the transcript is
// stored, the transcript stored whole and gone with its record, and the
// list's search through the word index: what was said, with a snippet, and
// names, tags and notes found exactly as a scan of the table finds them.
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/filefn.h>

#include "storage/records_query.h"
#include "storage_fixture.h"

using storagetest::Ids;
using storagetest::StorageTest;
using testsupport::WriteFile;

namespace {

using Line = QMXDB::TranscriptLine;
using State = QMXDB::TranscriptState;

class TranscriptsTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        ASSERT_EQ(Start(), 0);
        wxMkdir(folder, 0700);
    }

    // A record whose file is there; texts in UTF-8.
    void Store(long id, const char* name, const char* tags = "", const char* notes = "")
    {
        const wxString fileName = wxString::FromUTF8(name);
        WriteFile(folder + "/" + fileName + ".wav", "audio");
        Sql().Exec("INSERT INTO records (id, name, tags, path, file_id, size, userhandle, timestamp, duration, "
                   "uploaded, ext, type, notes) VALUES (?, ?, ?, ?, '0', 5, 'me', 'then', 3, 0, 'wav', 1, ?)",
                   {wxString::Format("%ld", id), fileName, wxString::FromUTF8(tags), folder,
                    wxString::FromUTF8(notes)});
    }

    void StoreTranscript(long id, const std::vector<Line>& lines)
    {
        ASSERT_EQ(db->QueueTranscript(id), 0);
        ASSERT_EQ(db->StoreTranscript(id, lines), 0);
    }

    std::string Search(const char* text)
    {
        RecordsQuery request;
        request.search = wxString::FromUTF8(text);
        request.sort = 1;
        request.pageSize = 100;
        wxString description;
        return db->QueryRecords(request, description);
    }

    QMXDB::Transcript TranscriptOf(long id)
    {
        QMXDB::Transcript transcript;
        EXPECT_EQ(db->GetTranscript(id, transcript), 0);
        return transcript;
    }

    const wxString folder = home.Path() + "/rec";
};

// The snippets of a page, in record order ("" for a record without one).
std::vector<std::string> Snippets(const std::string& list)
{
    std::vector<std::string> snippets;
    const std::string key = "'sn':'";
    for (size_t object = list.find('{'); object != std::string::npos; object = list.find('{', object + 1)) {
        const size_t end = list.find('}', object);
        const size_t at = list.find(key, object);
        if (at == std::string::npos || at > end) {
            snippets.emplace_back();
            continue;
        }
        const size_t start = at + key.length();
        snippets.push_back(list.substr(start, list.find('\'', start) - start));
    }
    return snippets;
}

// The lines as texts "side begin-end text", compared and printed whole.
std::vector<std::string> Texts(const std::vector<Line>& lines)
{
    std::vector<std::string> texts;
    for (const Line& line : lines)
        texts.push_back(std::to_string(line.side) + " " + std::to_string(line.beginMs) + "-" +
                        std::to_string(line.endMs) + " " + line.text);
    return texts;
}

TEST_F(TranscriptsTest, ATranscriptIsStoredWholeWhileAskedForAndGoesWithItsRecord)
{
    Store(1, "Bob, now");
    Store(2, "Carol, then");
    EXPECT_EQ(TranscriptOf(1).state, State::Absent);
    EXPECT_EQ(db->QueueTranscript(99), 1) << "no such record";
    EXPECT_EQ(db->StoreTranscript(1, {{0, 0, 10, "never asked"}}), 1);
    EXPECT_TRUE(TranscriptOf(1).lines.empty());

    // Lines come back in time order, the user's side first at the same time.
    StoreTranscript(1, {{1, 2500, 4000, "hello there"}, {0, 900, 2000, "hi bob"}, {0, 2500, 3000, "yes"}});
    const QMXDB::Transcript stored = TranscriptOf(1);
    EXPECT_EQ(stored.state, State::Done);
    EXPECT_EQ(Texts(stored.lines),
              (std::vector<std::string>{"0 900-2000 hi bob", "0 2500-3000 yes", "1 2500-4000 hello there"}));
    EXPECT_EQ(db->StoreTranscript(1, {{0, 0, 10, "again"}}), 1) << "done: not asked for any more";

    // Asked again: the new transcript replaces the old one whole, texts in
    // any script; a failure keeps no lines of its own.
    StoreTranscript(1, {{1, 100, 900, u8"José Müller 日本"}});
    EXPECT_EQ(Texts(TranscriptOf(1).lines), (std::vector<std::string>{u8"1 100-900 José Müller 日本"}));
    ASSERT_EQ(db->QueueTranscript(2), 0);
    EXPECT_EQ(db->SetTranscriptFailed(2), 0);
    EXPECT_EQ(TranscriptOf(2).state, State::Failed);
    EXPECT_EQ(db->SetTranscriptFailed(2), 1);

    // A recording of silence: done, without lines.
    StoreTranscript(2, {});
    EXPECT_EQ(TranscriptOf(2).state, State::Done);
    EXPECT_TRUE(TranscriptOf(2).lines.empty());

    ASSERT_EQ(db->DeleteRecord(1), 0);
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM transcript_segments WHERE record_id=1"), "0");
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM transcripts WHERE record_id=1"), "0");
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM record_words WHERE rowid=1"), "0");
    EXPECT_EQ(TranscriptOf(2).state, State::Done);
}

TEST_F(TranscriptsTest, TheRequestsKeepTheirOrderAcrossARestartUntilTheirTranscriptIsStored)
{
    for (long id : {1, 2, 3, 4, 5})
        Store(id, wxString::Format("call %ld", id).utf8_str());
    ASSERT_EQ(db->QueueTranscript(3), 0);
    ASSERT_EQ(db->QueueTranscript(1), 0);
    StoreTranscript(5, {});
    ASSERT_EQ(db->QueueTranscript(4), 0);
    ASSERT_EQ(db->SetTranscriptFailed(4), 0);
    int queued = -1;
    ASSERT_EQ(db->QueueMissingTranscripts(queued), 0);
    EXPECT_EQ(queued, 1) << "only record 2 had no transcript, none asked for and none failed";
    EXPECT_EQ(db->QueuedTranscripts(), (std::vector<long>{3, 1, 2}));

    // A restart (as after a kill while 3 was being made) finds the same.
    db.reset();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(db->QueuedTranscripts(), (std::vector<long>{3, 1, 2}));
    ASSERT_EQ(db->StoreTranscript(3, {{0, 0, 500, "done"}}), 0);
    ASSERT_EQ(db->QueueTranscript(3), 0);
    EXPECT_EQ(db->QueuedTranscripts(), (std::vector<long>{1, 2, 3})) << "asked again: last";
    EXPECT_EQ(TranscriptOf(3).lines.size(), 1u) << "the earlier transcript stays until the new one is stored";
}

TEST_F(TranscriptsTest, TheSearchFindsWhatWasSaidWithASnippetAndNotWhatWasNever)
{
    Store(1, "Bob, now", "work");
    Store(2, "Carol, then", "", "said disposed in the notes");
    Store(3, "Dave, later");
    StoreTranscript(1, {{0, 0, 2000, "he was not an ill disposed young man"},
                        {1, 2500, 4000, "unless to be rather cold hearted"}});
    StoreTranscript(3, {{1, 0, 1000, "nothing of that kind"}});

    const struct {
        const char* search;
        std::vector<long> ids;
        std::vector<std::string> snippets;
    } cases[] = {
        // Six words each side of the match, an ellipsis where the text goes on.
        {"disposed", {1, 2}, {u8"he was not an ill disposed young man unless to be rather\u2026", ""}},
        {"COLD HEART", {1}, {u8"\u2026young man unless to be rather cold hearted"}},
        {"never said", {}, {}},
        {"Bob", {1}, {""}},
        // Two characters: the table is scanned (names, tags, notes only).
        {"an", {}, {}},
        {"ol", {2}, {""}},
        // A full-text query's own syntax is only text.
        {"\"disposed", {}, {}},
        {"dispos*", {}, {}},
        {"said: kind", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        const std::string list = Search(c.search);
        EXPECT_EQ(Ids(list), c.ids) << list;
        EXPECT_EQ(Snippets(list), c.snippets) << list;
    }

    // A long transcript gives a dozen words around the match.
    std::vector<Line> talk;
    for (int i = 0; i < 200; ++i)
        talk.push_back({i % 2, i * 1000, i * 1000 + 900, i == 120 ? "the quarterly budget" : "blah blah blah"});
    StoreTranscript(3, talk);
    const std::vector<std::string> snippets = Snippets(Search("quarterly"));
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0], u8"\u2026blah blah blah blah blah the quarterly budget blah blah blah blah "
                           u8"blah\u2026");
}

TEST_F(TranscriptsTest, NamesTagsAndNotesAreFoundAsAScanOfTheTableFindsThem)
{
    const struct {
        const char* name;
        const char* tags;
        const char* notes;
    } rows[] = {
        {"Bob Smith, now", "work, Project", "call BOB back"},
        {u8"Émile Zola", u8"ÉTÉ", u8"naïve café"},
        {"50% off", "a_b", "back\\slash"},
        {"quote \" mark", "star*", "NEAR(a b)"},
        {"Carol", "", ""},
    };
    long id = 0;
    for (const auto& r : rows)
        Store(++id, r.name, r.tags, r.notes);
    // Words said in a record do not change what its name, tags and notes find.
    StoreTranscript(5, {{0, 0, 1000, "something else entirely"}});

    const char* const searches[] = {
        "bob", "BOB", "smith, n", "project", u8"émile", u8"ÉMILE", u8"été", u8"CAFÉ", u8"naïve",
        "50%", "0% o", "a_b", "a%b", "\\sla", "k\\s", "\"", "quote \" m", "star*", "near(a", "NEAR", "AND",
        "zzz", "ca", "b", "%", "_",
    };
    for (const char* search : searches) {
        SCOPED_TRACE(search);
        // What LIKE finds in the table itself, as the list found it before
        // it had a word index.
        const wxString pattern = wxString::FromUTF8(search);
        wxString escaped = "%";
        for (wxUniChar c : pattern) {
            if (c == '%' || c == '_' || c == '\\')
                escaped += '\\';
            escaped += c;
        }
        escaped += "%";
        escaped.Replace("'", "''");
        const wxString like = " LIKE '" + escaped + "' ESCAPE '\\'";
        std::vector<long> scanned;
        for (const auto& row : Sql().Rows("SELECT id FROM records WHERE tags" + like + " OR name" + like +
                                          " OR notes" + like + " ORDER BY id"))
            scanned.push_back(std::strtol(row[0].utf8_str(), nullptr, 10));
        EXPECT_EQ(Ids(Search(search)), scanned);
    }
}

TEST_F(TranscriptsTest, AFileWithoutTheWordIndexGainsItFilledAtTheNextStart)
{
    Store(1, "Bob, now", "work");
    StoreTranscript(1, {{0, 0, 2000, "the quarterly budget"}});
    // As a file of an earlier version: no index, no triggers.
    db.reset();
    for (const char* statement : {"DROP TRIGGER record_words_added", "DROP TRIGGER record_words_changed",
                                  "DROP TRIGGER record_words_gone", "DROP TABLE record_words"})
        Sql().Exec(statement);
    Store(2, "Carol, then", "", "budget notes");

    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Ids(Search("budget")), (std::vector<long>{1, 2}));
    EXPECT_EQ(Ids(Search("work")), (std::vector<long>{1}));
    // The triggers are back: a renamed record is found by its new name.
    wxString message;
    ASSERT_EQ(db->RenameRecord(2, "Dave, later", message), 0) << message;
    EXPECT_EQ(Ids(Search("dave")), (std::vector<long>{2}));
    EXPECT_EQ(Ids(Search("carol")), (std::vector<long>{}));
}

}  // namespace
