// A library held by someone else (another program's transaction on the
// file, or another thread of ours waiting inside the connection) must not
// hold up what the GUI thread asks during a call: the rules per contact,
// the names noted on them, the call's partner and notes, and the row of a
// finished recording, which reports the library busy and goes in later
// with what belongs to it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <wx/filefn.h>
#include <wx/wxsqlite3.h>

#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::WriteFile;
using Rows = std::vector<std::vector<wxString>>;

namespace {

// SQLite waits up to a minute on a file another program holds; a call's
// questions must come back long before.
constexpr auto kPrompt = std::chrono::seconds(10);

// Another program's exclusive transaction on the file: nobody else reads or
// writes it until Release.
class OtherProgramsLock {
public:
    explicit OtherProgramsLock(const wxString& file)
    {
        m_connection.Open(file);
        m_connection.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    }
    ~OtherProgramsLock() { Release(); }
    void Release()
    {
        if (!m_connection.IsOpen())
            return;
        m_connection.Rollback();
        m_connection.Close();
    }

private:
    wxSQLite3Database m_connection;
};

// How long f took.
template <typename F>
std::chrono::steady_clock::duration Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

class LibraryBusyTest : public StorageTest {
protected:
    wxFileName Recording(const wxString& name)
    {
        wxMkdir(folder, 0700);
        const wxString path = folder + "/" + name + ".wav";
        WriteFile(path, "RIFF....WAVE");
        return wxFileName(path);
    }
    std::optional<ContactRule> RuleOf(const wxString& handle)
    {
        std::optional<ContactRule> rule;
        EXPECT_EQ(db->GetContactRule(handle, rule), 0);
        return rule;
    }

    const wxString folder = home.Path() + "/rec";
};

TEST_F(LibraryBusyTest, ACallsQuestionsAreAnsweredWhileAnotherProgramHoldsTheLibrary)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Never, "Bob"), 0);
    ASSERT_EQ(db->SetContactRule("amy.ask", ContactRule::Ask, "Amy"), 0);
    ASSERT_EQ(db->DeleteContactRule("amy.ask"), 0);
    // A rule the file held before this start is known too.
    db.reset();
    ASSERT_EQ(Start(), 0);

    OtherProgramsLock other(DbFile());
    const auto took = Timed([&] {
        EXPECT_TRUE(db->HasContactRules());
        EXPECT_EQ(RuleOf("bob.smith"), ContactRule::Never);
        EXPECT_EQ(RuleOf("amy.ask"), std::nullopt);
        EXPECT_EQ(db->NoteContactName("bob.smith", "Bobby"), 0);
        EXPECT_EQ(db->NoteContactName("carl.lind", "Carl"), 0) << "no rule: nothing to note";
        db->SetPendingPartner("bob.smith", "Bobby");
        EXPECT_EQ(db->AddPendingNote("03 46 PM", "call back"), 0);
    });
    EXPECT_LT(took, kPrompt);
    other.Release();

    // The name waited in memory and reaches the file with the next list.
    std::vector<ContactRuleRow> rules;
    ASSERT_EQ(db->ListContactRules(rules), 0);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "Bobby");
    EXPECT_EQ(Sql().Rows("SELECT handle, rule, name FROM contact_rules"), (Rows{{"bob.smith", "never", "Bobby"}}));
}

TEST_F(LibraryBusyTest, ACallsRowWaitsForABusyLibraryAndGoesInWithItsOwnNotesAndPartner)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Always, "Bob"), 0);
    db->AddPendingNote("03 46 PM", "call back");
    db->SetPendingPartner("bob.smith", "Bob Smith");
    const QMXDB::CallRecord bob = db->TakeCallRecord(Recording("Bob"), "bob", "alice", "then", 5, 1);
    // Typed after that call ended: the next record's.
    db->AddPendingNote("03 50 PM", "next one");

    OtherProgramsLock other(DbFile());
    long id = 0;
    const auto took = Timed([&] {
        EXPECT_EQ(db->TryAddCallRecord(bob, id), QMXDB::kLibraryBusy);
        EXPECT_EQ(db->NoteContactName("bob.smith", "Bobby"), 0);
        EXPECT_EQ(db->TryAddCallRecord(bob, id), QMXDB::kLibraryBusy) << "as often as it is tried";
    });
    EXPECT_LT(took, kPrompt);
    other.Release();
    EXPECT_EQ(Sql().Value("SELECT count(*) FROM records"), "0") << "nothing of it went in";

    ASSERT_EQ(db->TryAddCallRecord(bob, id), 0);
    wxString notes;
    ASSERT_EQ(db->AddCallRecord(Recording("Next"), "", "alice", "later", 2, 1, notes, false), 0);
    EXPECT_EQ(notes, "03 50 PM : next one\n");
    EXPECT_EQ(Sql().Rows("SELECT id, name, tags, userhandle, timestamp, duration, type, notes FROM records ORDER BY id"),
              (Rows{{wxString::Format("%ld", id), "Bob", "bob", "alice", "then", "5", "1", "03 46 PM : call back\n"},
                    {wxString::Format("%ld", id + 1), "Next", "", "alice", "later", "2", "1", "03 50 PM : next one\n"}}));
    EXPECT_EQ(Sql().Rows("SELECT record_id, handle, name FROM record_partners"),
              (Rows{{wxString::Format("%ld", id), "bob.smith", "Bob Smith"}}));
    EXPECT_EQ(Sql().Value("SELECT name FROM contact_rules"), "Bobby") << "the noted name went in with the row";
    EXPECT_EQ(QMXSettings::Get()->GetRecordsCount(), 2);
}

// The HTTP server thread waits inside the connection (here: stopped in the
// conversion check, which runs under the connection's lock) while a call
// starts and ends on the GUI thread.
TEST_F(LibraryBusyTest, NothingOfACallWaitsOnAnotherThreadInsideTheLibrary)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(db->SetContactRule("bob.smith", ContactRule::Always, "Bob"), 0);
    wxString notes;
    ASSERT_EQ(db->AddCallRecord(Recording("Old"), "", "alice", "then", 1, 1, notes, false), 0);
    std::mutex latchLock;
    std::condition_variable latch;
    bool inside = false;
    bool goOn = false;
    db->SetConversionQueuedCheck([&](const wxString&) {
        std::unique_lock<std::mutex> lock(latchLock);
        inside = true;
        latch.notify_all();
        // Not for ever: a call that does wait on it fails the test, not hangs it.
        latch.wait_for(lock, 2 * kPrompt, [&] { return goOn; });
        return false;
    });
    std::thread server([&] {
        wxString message;
        db->RenameRecord(1, "Renamed", message);
    });
    {
        std::unique_lock<std::mutex> lock(latchLock);
        ASSERT_TRUE(latch.wait_for(lock, kPrompt, [&] { return inside; }));
    }

    long id = 0;
    const QMXDB::CallRecord bob = db->TakeCallRecord(Recording("Bob"), "bob", "alice", "now", 3, 1);
    const auto took = Timed([&] {
        EXPECT_EQ(RuleOf("bob.smith"), ContactRule::Always);
        EXPECT_EQ(db->NoteContactName("bob.smith", "Bobby"), 0);
        db->SetPendingPartner("bob.smith", "Bobby");
        EXPECT_EQ(db->TryAddCallRecord(bob, id), QMXDB::kLibraryBusy);
    });
    {
        std::lock_guard<std::mutex> lock(latchLock);
        goOn = true;
    }
    latch.notify_all();
    server.join();
    EXPECT_LT(took, kPrompt);

    ASSERT_EQ(db->TryAddCallRecord(bob, id), 0);
    EXPECT_EQ(Sql().Rows("SELECT name FROM records ORDER BY id"), (Rows{{"Renamed"}, {"Bob"}}));
    db->SetConversionQueuedCheck(nullptr);
}

}  // namespace
