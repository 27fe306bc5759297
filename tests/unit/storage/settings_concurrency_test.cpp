// The database and the settings object used by several threads at once, as
// the GUI thread, the HTTP server thread and the workers do: every operation
// is whole (no reader sees half of a grouped change), nothing fails, and
// row and object agree at the end.
#include <atomic>
#include <condition_variable>
#include <thread>

#include <wx/regex.h>

#include "storage_fixture.h"

using storagetest::ScriptedPrompts;
using storagetest::StorageTest;
using testsupport::CapturedLog;
using Choice = storage::UserPrompts::Choice;

namespace {

constexpr int kRounds = 60;

// Reads a number member ('rf':'12') out of a settings object text.
long Member(const wxString& object, const wxString& key)
{
    wxRegEx member("'" + key + "':'(-?[0-9]+)'");
    long value = -1;
    if (member.Matches(object))
        member.GetMatch(object, 1).ToLong(&value);
    return value;
}

TEST_F(StorageTest, SettersAndReadersOnSeveralThreadsSeeWholeOperations)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(db->SetRecordingSettings(0, false, 1000, 2000), 0);
    const wxString folders[] = {home.Path() + "/a", home.Path() + "/b"};
    for (const wxString& f : folders)
        wxMkdir(f, 0700);
    ScriptedPrompts& asked = InstallPrompts();
    for (int i = 0; i < kRounds; ++i)
        asked.Add(Choice::Chosen, folders[i % 2]);

    CapturedLog log;
    std::atomic<int> failures{0};
    std::atomic<int> tornReads{0};
    auto check = [&](int result) { if (result != 0) ++failures; };
    QMXSettings* settings = QMXSettings::Get();

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the HTTP server: grouped setters
        for (int i = 0; i < kRounds; ++i) {
            check(db->SetGeneralSettings(i % 2, i % 3 == 0, i % 4 == 0, i % 5 == 0, i % 2 == 0));
            check(db->SetRecordingSettings(i, i % 2, 1000 + i, 2000 + i));
            check(db->ChangeRecDir());
        }
    });
    threads.emplace_back([&] {  // the front end's window geometry and advanced settings
        for (int i = 0; i < kRounds; ++i) {
            check(db->SetBrowserGeometry(i, i, i, i));
            check(db->SetAdvancedSettings(i, i % 10));
            check(db->SetUpdateSettings(i % 2, i % 3 == 0, true));
        }
    });
    threads.emplace_back([&] {  // the GUI thread: whole-object save and load
        for (int i = 0; i < kRounds / 3; ++i) {
            check(settings->Save());
            check(settings->Load());
        }
    });
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    readers.emplace_back([&] {  // the workers: getters, all the time
        while (writing) {
            const SettingsValues v = settings->Snapshot();
            if (v.browserHeight != v.browserWidth || v.browserScreenX != v.browserWidth
                || v.browserScreenY != v.browserWidth || v.mp3SamplingRate != 1000 + v.recordFileFormat
                || v.mp3Bitrate != 2000 + v.recordFileFormat || settings->GetRecordDir().empty())
                ++tornReads;
        }
    });
    readers.emplace_back([&] {  // the front end: object texts
        while (writing) {
            wxString object, general;
            check(db->GetSettingsObject(object));
            check(db->GetGeneralSettingsObject(general));
            const long rf = Member(object, "rf");
            if (Member(object, "sr") != 1000 + rf || Member(object, "br") != 2000 + rf)
                ++tornReads;
            if (!general.StartsWith("{'ar':") || !general.EndsWith("'}"))
                ++tornReads;
        }
    });
    for (std::thread& t : threads)
        t.join();
    writing = false;
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(tornReads, 0);
    EXPECT_FALSE(log.Contains("SQL exception"));

    // Row and object agree, and so do the setting and the login entry.
    const SettingsValues inMemory = settings->Snapshot();
    QMXSettings::Delete();
    ASSERT_EQ(db->LoadSettings(), 0);
    const SettingsValues stored = QMXSettings::Get()->Snapshot();
    EXPECT_EQ(stored.recordDir, inMemory.recordDir);
    EXPECT_EQ(stored.browserWidth, inMemory.browserWidth);
    EXPECT_EQ(stored.recordFileFormat, inMemory.recordFileFormat);
    EXPECT_EQ(stored.recThreshold, inMemory.recThreshold);
    EXPECT_EQ(stored.autoRecord, inMemory.autoRecord);
    EXPECT_EQ(stored.runAtStartup, inMemory.runAtStartup);
    EXPECT_EQ(wxFileExists(AutostartEntry()), inMemory.runAtStartup);
}

// The chooser runs on the GUI thread, which may need the database while the
// user is choosing: ChangeRecDir must not hold the database meanwhile.
class BlockingPrompts : public storage::UserPrompts {
public:
    explicit BlockingPrompts(std::function<bool()> whileOpen) : m_whileOpen(std::move(whileOpen)) {}
    Choice ChooseFolder(const wxString&, const wxString&, wxString& path) override
    {
        m_usedDatabase = m_whileOpen();
        path = m_answer;
        return Choice::Chosen;
    }
    void ShowMessage(const wxString&, const wxString&) override {}
    wxString m_answer;
    bool m_usedDatabase = false;

private:
    std::function<bool()> m_whileOpen;
};

TEST_F(StorageTest, TheDatabaseStaysUsableWhileTheUserChoosesAFolder)
{
    ASSERT_EQ(Start(), 0);
    // The "GUI thread" runs another database operation while the chooser is
    // open and gives up after a deadline instead of hanging the test.
    QMXDB* database = db.get();
    auto prompts = std::make_shared<BlockingPrompts>([database] {
        struct Outcome {
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            int result = -1;
        };
        auto outcome = std::make_shared<Outcome>();
        std::thread gui([database, outcome] {
            const int result = database->SetAdvancedSettings(42, 1);
            std::lock_guard<std::mutex> lock(outcome->lock);
            outcome->result = result;
            outcome->finished = true;
            outcome->done.notify_one();
        });
        std::unique_lock<std::mutex> lock(outcome->lock);
        if (!outcome->done.wait_for(lock, std::chrono::seconds(10), [&] { return outcome->finished; })) {
            gui.detach();  // it would wait for ever: report instead of hanging
            return false;
        }
        lock.unlock();
        gui.join();
        return outcome->result == 0;
    });
    prompts->m_answer = home.Path();
    storage::SetUserPrompts(prompts);

    ASSERT_EQ(db->ChangeRecDir(), 0);
    EXPECT_TRUE(prompts->m_usedDatabase);
    EXPECT_EQ(QMXSettings::Get()->GetRecordDir(), home.Path());
    EXPECT_EQ(QMXSettings::Get()->GetRecThreshold(), 42);
}

}  // namespace
