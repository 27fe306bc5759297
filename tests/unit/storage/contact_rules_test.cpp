// The recording rules per contact: their table on a new file and on a file
// of the previous version (whose rows and queries stay as they were), the
// rules' life, and the partner kept with each record.
#include <wx/filefn.h>

#include "storage/schema.h"
#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::WriteFile;
using Rows = std::vector<std::vector<wxString>>;

namespace {

class ContactRulesTest : public StorageTest {
protected:
    // A recording's file and its row; the row's id.
    long AddRecording(const wxString& name)
    {
        wxMkdir(folder, 0700);
        const wxString path = folder + "/" + name + ".wav";
        WriteFile(path, "RIFF....WAVE");
        wxString notes;
        long id = -1;
        EXPECT_EQ(db->AddCallRecord(wxFileName(path), "", "me", "then", 5, 1, notes, false), 0);
        EXPECT_EQ(db->GetRecordId(wxFileName(path), id), 0);
        return id;
    }
    std::optional<ContactRule> RuleOf(const wxString& handle)
    {
        std::optional<ContactRule> rule;
        EXPECT_EQ(db->GetContactRule(handle, rule), 0);
        return rule;
    }
    // Handle, rule text and name of every rule, in the list's order.
    Rows Listed()
    {
        std::vector<ContactRuleRow> rules;
        EXPECT_EQ(db->ListContactRules(rules), 0);
        Rows rows;
        for (const ContactRuleRow& row : rules) {
            rows.push_back({row.handle, storage::ContactRuleText(row.rule), row.name});
            EXPECT_EQ(row.setAt.length(), 19u) << row.setAt;
        }
        return rows;
    }

    const wxString folder = home.Path() + "/rec";
};

TEST_F(ContactRulesTest, AFileOfThePreviousVersionGainsTheRulesAndKeepsItsRowsAndQueries)
{
    // The previous version's file: the two tables, their indexes, a
    // settings row and a record whose file is there.
    wxFileName::Mkdir(DataFolder(), 0700, wxPATH_MKDIR_FULL);
    Sql().Exec(schema::kCreateSettings);
    Sql().Exec(schema::kCreateRecords);
    for (const char* index : schema::RecordIndexes())
        Sql().Exec(index);
    wxMkdir(folder, 0700);
    WriteFile(folder + "/Bob, now.wav", "RIFF....WAVE");
    Sql().Exec("INSERT INTO settings (id, auto_record, record_dir, username, password) "
               "VALUES (0, 0, ?, 'old@example.com', '');",
               {folder});
    Sql().Exec("INSERT INTO records (name, tags, path, file_id, size, userhandle, timestamp, duration, ext, type, "
               "notes) VALUES ('Bob, now', 'Bob', ?, '0', 12, 'me', 'then', 3, 'wav', 1, 'a note');",
               {folder});
    const auto settingsBefore = Sql().Rows("SELECT * FROM settings");
    const auto recordsBefore = Sql().Rows("SELECT * FROM records");
    const auto tablesBefore = Sql().Tables();

    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Sql().Rows("SELECT * FROM settings"), settingsBefore);
    EXPECT_EQ(Sql().Rows("SELECT * FROM records"), recordsBefore);
    auto tables = Sql().Tables();
    EXPECT_EQ(tables.count("contact_rules") + tables.count("record_partners"), 2u);
    for (const auto& [name, sql] : tablesBefore)
        EXPECT_EQ(tables[name], sql) << "the old tables are left as they were";
    EXPECT_FALSE(QMXSettings::Get()->GetAutoRecord());

    // The library's queries read the old rows as before.
    RecordsQuery request;
    request.pageSize = 10;
    wxString description;
    const std::string page = db->QueryRecords(request, description);
    EXPECT_NE(page.find("'n':'Bob, now'"), std::string::npos) << page;
    EXPECT_NE(page.find("'no':'a note'"), std::string::npos) << page;
    EXPECT_EQ(db->GetRecordFile(1).GetFullPath(), folder + "/Bob, now.wav");
    QMXDB::RecordPartner partner;
    EXPECT_EQ(db->GetRecordPartner(1, partner), -1) << "an old record has no known partner";

    // Rules work on the upgraded file, and a second start keeps them.
    EXPECT_FALSE(db->HasContactRules());
    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Never, "Bob"), 0);
    db.reset();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(RuleOf("bob.smith"), ContactRule::Never);
    EXPECT_EQ(Sql().Rows("SELECT * FROM records"), recordsBefore);
}

TEST_F(ContactRulesTest, RulesAreSetReplacedListedAndRemovedByHandle)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(db->HasContactRules());
    EXPECT_EQ(RuleOf("bob.smith"), std::nullopt);

    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Always, "Bob Smith"), 0);
    EXPECT_TRUE(db->HasContactRules());
    // Replaced, the name kept when none is given; another contact's rule.
    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Never, ""), 0);
    ASSERT_EQ(db->SetContactRule("+4930123", ContactRule::Ask, "amy"), 0);
    // Outside text is a value, never SQL.
    const wxString odd = "x'); DROP TABLE records; --";
    ASSERT_EQ(db->SetContactRule(odd, ContactRule::Always, wxString::FromUTF8("\xc3\x84rger")), 0);
    EXPECT_EQ(Listed(), (Rows{{"+4930123", "ask", "amy"},
                              {"bob.smith", "never", "Bob Smith"},
                              {odd, "always", wxString::FromUTF8("\xc3\x84rger")}}));
    EXPECT_EQ(RuleOf("bob.smith"), ContactRule::Never);
    EXPECT_EQ(RuleOf("Bob.Smith"), ContactRule::Never) << "handles compare without case, as Skype's do";
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), "0");

    // The name a contact had in its last call is kept on its rule; contacts
    // without a rule are not stored.
    ASSERT_EQ(db->NoteContactName("BOB.smith", "Bobby"), 0);
    ASSERT_EQ(db->NoteContactName("carl.lind", "Carl"), 0);
    EXPECT_EQ(Listed()[1], (std::vector<wxString>{"bob.smith", "never", "Bobby"}));
    EXPECT_EQ(Listed().size(), 3u);
    // Set under another case, the contact's one rule changes (and keeps
    // its name), taking the handle as last given.
    ASSERT_EQ(db->SetContactRule("Bob.Smith", ContactRule::Always, ""), 0);
    EXPECT_EQ(Listed()[1], (std::vector<wxString>{"Bob.Smith", "always", "Bobby"}));
    EXPECT_EQ(Listed().size(), 3u);

    // Handles that name no contact are refused and store nothing.
    for (const wxString& bad : {wxString(), wxString("a\nb"), wxString("tab\there"), wxString('h', 129)})
        EXPECT_EQ(db->SetContactRule(bad, ContactRule::Always, "x"), -1) << bad;
    EXPECT_EQ(Listed().size(), 3u);

    ASSERT_EQ(db->DeleteContactRule("bob.smith"), 0);
    ASSERT_EQ(db->DeleteContactRule("nobody"), 0);
    EXPECT_EQ(RuleOf("bob.smith"), std::nullopt);
    ASSERT_EQ(db->DeleteContactRule("+4930123"), 0);
    ASSERT_EQ(db->DeleteContactRule(odd), 0);
    EXPECT_FALSE(db->HasContactRules()) << "the count follows every change";
}

TEST_F(ContactRulesTest, ARecordKeepsThePartnerOfItsCallUntilItIsDeleted)
{
    ASSERT_EQ(Start(), 0);
    db->SetPendingPartner("bob.smith", "Bob Smith");
    const long bob = AddRecording("Bob Smith, now");
    // The partner went with that record only.
    const long untitled = AddRecording("Untitled, now");
    QMXDB::RecordPartner partner;
    ASSERT_EQ(db->GetRecordPartner(bob, partner), 0);
    EXPECT_EQ(partner.handle, "bob.smith");
    EXPECT_EQ(partner.name, "Bob Smith");
    EXPECT_EQ(db->GetRecordPartner(untitled, partner), -1);

    // However the record goes, its partner goes with it.
    ASSERT_EQ(db->DeleteRecord(bob), 0);
    EXPECT_EQ(db->GetRecordPartner(bob, partner), -1);
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM record_partners"), "0");
}

}  // namespace
