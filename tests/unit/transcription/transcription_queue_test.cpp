// The transcription queue with a transcriber the test scripts: the order
// asked, a transcript stored whole, what a stop leaves asked for and the
// next start makes, failures, a file that changes while it is read, and the
// wait while a call is recorded.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/filefn.h>

#include "transcription/transcription_queue.h"
#include "unit/storage/storage_fixture.h"

using storagetest::StorageTest;
using testsupport::WriteFile;
using transcription::Outcome;
using transcription::TranscriptionQueue;

namespace {

using Line = QMXDB::TranscriptLine;
using namespace std::chrono_literals;

// Polls every 5 ms until the condition holds and gives false once the timeout has passed. The
// condition is tested before the deadline, so it is tried at least once even with a timeout of
// zero.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Answers each file with one line naming it, in blocks of 10 %, and notes
// the files in the order it read them. A file named in blockOn waits for
// the stop; one in failOn fails.
class ScriptedTranscriber {
public:
    Outcome operator()(const wxString& file, const std::atomic<bool>& stop,
                       const std::function<void(int)>& progress, std::vector<Line>& lines, wxString& why)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // GetName drops the folder and the extension, so "call 1.wav" and "call 1.mp3" are
            // both noted as "call 1".
            m_read.push_back(wxFileName(file).GetName());
        }
        for (int percent = 0; percent <= 100; percent += 10) {
            progress(percent);
            if (stop)
                return Outcome::Stopped;
            // Setting percent back to 0 makes the loop's step bring it to 10 again, so a blocked
            // file reports 10 % over and over. It leaves the loop when stop is set, or goes on to
            // 100 once blockOn no longer matches.
            if (file.Contains(blockOn)) {
                percent = 0;
                std::this_thread::sleep_for(5ms);
            }
        }
        // Tested after the loop, so a file that is both blocked and failing fails only when it is
        // released. The check for an empty failOn is needed because every name contains the empty
        // string.
        if (!failOn.empty() && file.Contains(failOn)) {
            why = "no speech decoder";
            return Outcome::Failed;
        }
        // The later line comes first on purpose: a test can then see that the stored transcript is
        // read back in time order.
        lines = {{1, 500, 900, "them in " + wxFileName(file).GetName().utf8_string()},
                 {0, 100, 400, "me first"}};
        return Outcome::Done;
    }
    std::vector<wxString> Read() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_read;
    }

    // The files here are named "call" and a number, so this character matches none of them and
    // nothing blocks. An empty string would match, and so block, every file.
    wxString blockOn = "\x01";
    wxString failOn;

private:
    // Guards m_read, which the queue's work appends to while a test may be copying it through
    // Read().
    mutable std::mutex m_lock;
    std::vector<wxString> m_read;
};

class TranscriptionQueueTest : public StorageTest {
protected:
    // Start() has to come before the inserts, as it opens the database whose records table they
    // fill. Each record gets a file of five bytes, the size its row states.
    void SetUp() override
    {
        StorageTest::SetUp();
        ASSERT_EQ(Start(), 0);
        wxMkdir(folder, 0700);
        for (long id : {1, 2, 3}) {
            const wxString name = wxString::Format("call %ld", id);
            WriteFile(folder + "/" + name + ".wav", "audio");
            Sql().Exec("INSERT INTO records (id, name, tags, path, file_id, size, userhandle, timestamp, duration, "
                       "uploaded, ext, type) VALUES (?, ?, '', ?, '0', 5, 'me', 'then', 3, 0, 'wav', 1)",
                       {wxString::Format("%ld", id), name, folder});
        }
    }

    std::unique_ptr<TranscriptionQueue> MakeQueue(ScriptedTranscriber& transcriber)
    {
        // std::ref makes the queue call the test's own object, so that Read() shows what was read.
        // The transcriber could not be copied anyway because of its mutex.
        return std::make_unique<TranscriptionQueue>(*db, std::ref(transcriber));
    }

    QMXDB::TranscriptState StateOf(long id)
    {
        QMXDB::Transcript transcript;
        EXPECT_EQ(db->GetTranscript(id, transcript), 0);
        return transcript.state;
    }

    const wxString folder = home.Path() + "/rec";
};

// Two requests are already in the database and one comes through the queue, all before Start().
// The order 3, 1, 2 differs from the order of the ids, so sorting by id would fail the test.
TEST_F(TranscriptionQueueTest, TranscriptsAreMadeInTheOrderAskedAndStoredWhole)
{
    ScriptedTranscriber transcriber;
    transcriber.failOn = "call 2";
    auto queue = MakeQueue(transcriber);
    ASSERT_EQ(db->QueueTranscript(3), 0);
    ASSERT_EQ(db->QueueTranscript(1), 0);
    ASSERT_EQ(queue->Ask(2), 0);
    EXPECT_EQ(queue->Ask(9), 1) << "no such record";
    queue->Start();

    // A failed transcript leaves the list of requests too, so the list empties although "call 2"
    // is never done.
    ASSERT_TRUE(WaitFor([&] { return db->QueuedTranscripts().empty(); }));
    EXPECT_EQ(transcriber.Read(), (std::vector<wxString>{"call 3", "call 1", "call 2"}));
    QMXDB::Transcript made;
    ASSERT_EQ(db->GetTranscript(1, made), 0);
    EXPECT_EQ(made.state, QMXDB::TranscriptState::Done);
    ASSERT_EQ(made.lines.size(), 2u);
    EXPECT_EQ(made.lines[0].text, "me first");
    EXPECT_EQ(made.lines[1].text, "them in call 1");
    EXPECT_EQ(StateOf(2), QMXDB::TranscriptState::Failed);

    // Every record without one: only those never asked for.
    WriteFile(folder + "/call 4.wav", "audio");
    Sql().Exec("INSERT INTO records (id, name, tags, path, file_id, size, userhandle, timestamp, duration, uploaded, "
               "ext, type) VALUES (4, 'call 4', '', ?, '0', 5, 'me', 'then', 3, 0, 'wav', 1)",
               {folder});
    // Records 1 and 3 are done and 2 has failed, which leaves record 4. The running queue must
    // take up the new request without a second Start().
    EXPECT_EQ(queue->AskMissing(), 1);
    ASSERT_TRUE(WaitFor([&] { return StateOf(4) == QMXDB::TranscriptState::Done; }));
}

TEST_F(TranscriptionQueueTest, AStopLeavesTheTranscriptAskedForAndTheNextStartMakesIt)
{
    ScriptedTranscriber blocked;
    blocked.blockOn = "call 1";
    auto queue = MakeQueue(blocked);
    ASSERT_EQ(queue->Ask(1), 0);
    ASSERT_EQ(queue->Ask(2), 0);
    queue->Start();
    // Without this wait the queue could be destroyed before it began reading, and the test would
    // show nothing about a stop in the middle of a file.
    ASSERT_TRUE(WaitFor([&] { return queue->Running(1).has_value(); }));
    EXPECT_FALSE(queue->Running(2).has_value());
    queue.reset();  // the exit, between two blocks
    // The interrupted transcript must count neither as failed nor as done: it stays queued and
    // keeps its place before record 2.
    EXPECT_EQ(StateOf(1), QMXDB::TranscriptState::Queued);
    EXPECT_EQ(db->QueuedTranscripts(), (std::vector<long>{1, 2}));

    // The queue was built on a reference to the database, so it has to be gone before the database
    // is closed.
    db.reset();
    ASSERT_EQ(Start(), 0);
    ScriptedTranscriber transcriber;
    queue = MakeQueue(transcriber);
    queue->Start();
    ASSERT_TRUE(WaitFor([&] { return db->QueuedTranscripts().empty(); }));
    EXPECT_EQ(transcriber.Read(), (std::vector<wxString>{"call 1", "call 2"}));
    EXPECT_EQ(StateOf(1), QMXDB::TranscriptState::Done);
}

TEST_F(TranscriptionQueueTest, AFileConvertedWhileItIsReadIsReadAgainAsItIsNow)
{
    ScriptedTranscriber transcriber;
    // The extension is part of the pattern, so the read of the WAV fails while the read of the MP3
    // succeeds.
    transcriber.failOn = "call 1.wav";
    transcriber.blockOn = "call 1.wav";
    auto queue = MakeQueue(transcriber);
    ASSERT_EQ(queue->Ask(1), 0);
    queue->Start();
    ASSERT_TRUE(WaitFor([&] { return queue->Running(1).has_value(); }));
    // The conversion ends: the record names the MP3, the WAV goes.
    WriteFile(folder + "/call 1.mp3", "audio");
    // The MP3 is written before the record names it, and the WAV is removed afterwards, so the
    // file named by the record exists at each step.
    ASSERT_EQ(db->SetFileExt(wxFileName(folder, "call 1", "wav"), "mp3"), 0);
    wxRemoveFile(folder + "/call 1.wav");
    // The read of the WAV now runs to its end and fails. The queue must notice that the record
    // names another file by then and read that one, instead of storing the failure.
    transcriber.blockOn = "\x01";
    ASSERT_TRUE(WaitFor([&] { return StateOf(1) == QMXDB::TranscriptState::Done; }));
    EXPECT_EQ(transcriber.Read(), (std::vector<wxString>{"call 1", "call 1"}));
}

TEST_F(TranscriptionQueueTest, NothingIsReadWhileACallIsRecorded)
{
    ScriptedTranscriber transcriber;
    std::atomic<bool> recording{true};
    auto queue = MakeQueue(transcriber);
    // Set before Start(), so that the check is in place when the queue first looks for work.
    queue->SetRecordingCheck([&] { return recording.load(); });
    ASSERT_EQ(queue->Ask(1), 0);
    queue->Start();
    // That nothing happens can only be watched for a while, so this is a fixed wait and not a
    // WaitFor.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(transcriber.Read().empty());
    EXPECT_EQ(StateOf(1), QMXDB::TranscriptState::Queued);
    // Nothing else tells the queue that the recording has ended; it has to find out through the
    // check.
    recording = false;
    ASSERT_TRUE(WaitFor([&] { return StateOf(1) == QMXDB::TranscriptState::Done; }));
}

}  // namespace
