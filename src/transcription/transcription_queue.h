#pragma once
// TranscriptionQueue: the records whose transcript is asked for, made one
// at a time by a worker thread in the order asked. The library holds the
// requests (QMXDB::QueuedTranscripts), so a start resumes what an exit, a
// kill or a crash interrupted, and a transcript is stored whole once both
// sides are decoded, never half of it.
//
// The worker runs at the processor's idle priority and waits, between two
// blocks of audio, while a call is being recorded: a recording never loses
// processor time to it. It reads the record's file when its turn comes (a
// recording converted to MP3 meanwhile is read as MP3); a file that changed
// while it was read is read again.
//
// Threads:
//   - Start, Shutdown, the destructor: the GUI thread.
//   - Ask, AskMissing, Wake, Running: any thread (the GUI thread, the local
//     web API's server thread).
//   - The worker calls the transcriber and the recording check.
// m_lock guards m_current, m_percent and m_wake. No call into the database
// is made while it is held.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "storage/database.h"
#include "transcription/speech_engine.h"

namespace transcription {

enum class Outcome { Done, Failed, Stopped };

// Makes the transcript of the recording file: its lines (both sides) and
// Done, or Failed with why, or Stopped once stop is set. progress is called
// between blocks of audio with the share done (0..100); it may wait.
using Transcriber = std::function<Outcome(const wxString& file, const std::atomic<bool>& stop,
                                          const std::function<void(int percent)>& progress,
                                          std::vector<QMXDB::TranscriptLine>& lines, wxString& why)>;

// The side of the lines of a recording with a single channel (a mono MP3):
// both sides in one.
constexpr int kBothSides = 2;

// A transcriber that decodes each side of a recording with the engine open
// makes (at the first recording, then kept for the others).
Transcriber EngineTranscriber(std::function<std::unique_ptr<SpeechEngine>(wxString& why)> open);

class TranscriptionQueue {
public:
    // db must outlive the queue.
    TranscriptionQueue(QMXDB& db, Transcriber transcriber);
    // Stops the worker between two blocks (what it was making stays asked
    // for) and waits for it.
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // While it answers true the worker waits (a call is being recorded).
    void SetRecordingCheck(std::function<bool()> recording) { m_recording = std::move(recording); }

    // Starts the worker on what the library holds asked for.
    void Start();
    void Shutdown();

    // Asks for the record's transcript (again); 0, 1 when there is no such
    // record, -1.
    int Ask(long id);
    // Asks for every record without a transcript; the number asked, or -1.
    int AskMissing();
    // Requests were added to the library by someone else (the recorder,
    // with a new record's row): the worker looks.
    void Wake();

    // The share made so far when the record's transcript is being made now.
    std::optional<int> Running(long id) const;

private:
    void Work();
    // Waits until woken or stopped; false once stopped.
    bool WaitForWork();
    // Whether the request moved on (made, failed, gone, or to be read
    // again); false when the library could not say or store it.
    bool Transcribe(long id);
    // Between two blocks: the progress, and a wait while a call is recorded.
    void BetweenBlocks(int percent);

    QMXDB& m_db;
    Transcriber m_transcriber;
    std::function<bool()> m_recording;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_lock;
    std::condition_variable m_wakeUp;
    bool m_wake = true;    // the library may hold requests the worker has not seen
    long m_current = 0;    // the record being made, 0 for none
    int m_percent = 0;
};

}  // namespace transcription
