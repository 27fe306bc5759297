#include "transcription/transcription_queue.h"

#include <pthread.h>

#include <chrono>

#include <wx/filename.h>
#include <wx/log.h>

#include "platform/idle_priority.h"
#include "transcription/transcribe.h"

namespace transcription {

namespace {

// How often a worker waiting for a call's end looks again.
constexpr auto kRecordingPoll = std::chrono::milliseconds(200);
// How long the worker waits before it tries the library again after the
// library refused to read or store a request.
constexpr auto kLibraryRetry = std::chrono::seconds(60);

void AddLines(const std::vector<Segment>& segments, int side, std::vector<QMXDB::TranscriptLine>& lines)
{
    for (const Segment& segment : segments)
        lines.push_back({side, segment.beginMs, segment.endMs, segment.text});
}

}  // namespace

Transcriber EngineTranscriber(std::function<std::unique_ptr<SpeechEngine>(wxString& why)> open)
{
    auto engine = std::make_shared<std::unique_ptr<SpeechEngine>>();
    return [engine, open = std::move(open)](const wxString& file, const std::atomic<bool>& stop,
                                            const std::function<void(int)>& progress,
                                            std::vector<QMXDB::TranscriptLine>& lines, wxString& why) {
        if (!*engine && !(*engine = open(why)))
            return Outcome::Failed;
        const Transcript made = TranscribeRecording(file, **engine, stop, progress);
        switch (made.outcome) {
        case TranscribeOutcome::Stopped:
            return Outcome::Stopped;
        case TranscribeOutcome::Failed:
            why = made.why;
            return Outcome::Failed;
        case TranscribeOutcome::Done:
            break;
        }
        if (made.channels == 1) {
            AddLines(made.sides[0], kBothSides, lines);
        } else {
            AddLines(made.sides[0], 0, lines);
            AddLines(made.sides[1], 1, lines);
        }
        return Outcome::Done;
    };
}

TranscriptionQueue::TranscriptionQueue(QMXDB& db, Transcriber transcriber)
    : m_db(db), m_transcriber(std::move(transcriber))
{
}

TranscriptionQueue::~TranscriptionQueue()
{
    Shutdown();
}

void TranscriptionQueue::Start()
{
    if (m_worker.joinable())
        return;
    m_stop = false;
    m_worker = std::thread([this] { Work(); });
}

void TranscriptionQueue::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wakeUp.notify_all();
    if (m_worker.joinable()) {
        // On a busy machine a thread of the idle class may wait long for
        // the processor: the exit must not.
        platform::RunAsUsual(m_worker.native_handle());
        m_worker.join();
    }
}

int TranscriptionQueue::Ask(long id)
{
    const int result = m_db.QueueTranscript(id);
    if (result == 0) {
        wxLogMessage("transcript of record %ld asked for", id);
        Wake();
    }
    return result;
}

int TranscriptionQueue::AskMissing()
{
    int asked = 0;
    if (m_db.QueueMissingTranscripts(asked) < 0)
        return -1;
    wxLogMessage("transcripts of %d records without one asked for", asked);
    Wake();
    return asked;
}

void TranscriptionQueue::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wake = true;
    }
    m_wakeUp.notify_all();
}

std::optional<int> TranscriptionQueue::Running(long id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (id == 0 || id != m_current)
        return std::nullopt;
    return m_percent;
}

void TranscriptionQueue::Work()
{
    // Named, so that the program's threads can be told apart (ps, top, the
    // benchmarks).
    pthread_setname_np(pthread_self(), "transcription");
    if (!platform::RunThisThreadWhenIdle())
        wxLogDebug("the transcription runs at the usual priority: the idle one was refused");
    while (WaitForWork()) {
        for (;;) {
            const std::vector<long> asked = m_db.QueuedTranscripts();
            if (m_stop || asked.empty() || !Transcribe(asked.front()))
                break;
        }
    }
}

bool TranscriptionQueue::WaitForWork()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A library that failed a read is tried again after a while too.
    m_wakeUp.wait_for(lock, kLibraryRetry, [this] { return m_wake || m_stop; });
    m_wake = false;
    return !m_stop;
}

bool TranscriptionQueue::Transcribe(long id)
{
    // No file: the record is not there (its request went with it, or the
    // library failed to read it and is tried again later).
    const wxFileName file = m_db.GetRecordFile(id);
    if (!file.IsOk())
        return false;
    const wxString path = file.GetFullPath();
    BetweenBlocks(0);  // a call being recorded goes first
    if (m_stop)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_current = id;
        m_percent = 0;
    }
    std::vector<QMXDB::TranscriptLine> lines;
    wxString why;
    const Outcome outcome = m_transcriber(path, m_stop, [this](int percent) { BetweenBlocks(percent); }, lines, why);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_current = 0;
    }
    if (outcome == Outcome::Stopped)
        return true;  // still asked for: the next start makes it
    if (outcome == Outcome::Done) {
        const int stored = m_db.StoreTranscript(id, lines);
        if (stored == 0)
            wxLogMessage("transcript of %s stored (%zu lines)", path, lines.size());
        return stored >= 0;
    }
    // Converted to MP3 or renamed while it was read: read again.
    if (m_db.GetRecordFile(id) != file) {
        wxLogMessage("%s changed while it was transcribed; transcribed again", path);
        return true;
    }
    wxLogWarning("could not transcribe %s: %s", path, why);
    return m_db.SetTranscriptFailed(id) >= 0;
}

void TranscriptionQueue::BetweenBlocks(int percent)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_percent = percent;
    }
    bool waited = false;
    while (m_recording && m_recording() && !m_stop) {
        if (!waited)
            wxLogDebug("the transcription waits while a call is recorded");
        waited = true;
        std::unique_lock<std::mutex> lock(m_lock);
        m_wakeUp.wait_for(lock, kRecordingPoll, [this] { return m_stop.load(); });
    }
}

}  // namespace transcription
