#pragma once
// QMXRecorder owns one recording at a time, from start to finish: it makes
// the temporary WAV file and the engine's parts (RecordingEngine: sockets,
// encoder, audio thread), measures the duration without the pauses, and at
// the end turns the temporary file into a named recording in the recordings
// folder, enters it into the library (QMXDB), hands it to MP3 conversion and
// upload as the settings ask, and tells the user how it went. While the
// library is held by another program (or another thread waits on it) the
// recording ends as usual and its row is added once the library is free.
//
// A recording's duration is the audio its file holds (pauses drop audio, so
// they do not count); one without any audio never enters the library. A
// finished recording is never lost: when it cannot be moved into place it
// keeps its temporary name, and when the recordings folder itself has gone
// (with the file in it) the recorder, which keeps the file open for reading
// from the start, writes it into a folder of the data folder; either way it
// enters the library and the user is told where it is. A recordings folder
// that cannot take the temporary file at the start (read-only, no access)
// sends the recording to that same folder of the data folder, where it is
// named and listed, and the user is told so.
//
// Threads: every operation runs on the GUI thread (the call tracker, the
// start, pause and stop commands, the exit sequence). The audio thread, the
// encoder thread and the accept threads work on the engine's objects while a
// recording runs; workers never call the recorder (they post
// CMD_STOP_RECORDING). The hooks are set by the application at start-up,
// before any recording. The audio-in device source is called on the GUI
// thread. GetDurationMs may be read from any thread (the clock has its own
// lock); m_recording is atomic for readers such as the statistics.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "recording/call_interfaces.h"
#include "recording/duration_clock.h"
#include "recording/low_disk_watch.h"
#include "recording/recording_engine.h"
#include "recording/statistics.h"
#include "storage/database.h"
#include "storage/upload_request.h"

class QMXRecorder : public CallRecorder {
public:
    // The MP3 converter's Convert(wav file, delete the WAV when done):
    // 0, or negative when the file cannot be queued.
    using Mp3Converter = std::function<int(const wxFileName& wavFile, bool deleteWav)>;
    // The uploader's UploadFile for a new recording: 0, or negative.
    using Uploader = std::function<int(const UploadRequest& upload)>;
    // Told that the library holds a new request for a transcript.
    using TranscriptionWake = std::function<void()>;
    // Skype's audio-in device name, for local capture.
    using AudioInDeviceSource = std::function<wxString()>;
    // Wall-clock time for the file names and time stamps (tests fix it).
    using WallClock = std::function<std::time_t()>;

    // db must outlive the recorder. calls (the call tracker) may be set
    // later with SetCallInfoSource; without one a recording is titled
    // "Untitled" with no user handle and an unknown call type.
    explicit QMXRecorder(QMXDB& db, CallInfoSource* calls = nullptr);
    // Releases whatever is left of a recording (threads waited for).
    ~QMXRecorder() override;
    QMXRecorder(const QMXRecorder&) = delete;
    QMXRecorder& operator=(const QMXRecorder&) = delete;

    void SetCallInfoSource(CallInfoSource* calls) { m_calls = calls; }
    void SetAudioInDeviceSource(AudioInDeviceSource source) { m_audioInDevice = std::move(source); }
    // Hooks for the components that take a finished recording further. Not
    // set: MP3 conversion and upload are skipped and the recording stays a
    // WAV file in the library.
    void SetMp3Converter(Mp3Converter convert) { m_convertToMp3 = std::move(convert); }
    void SetUploader(Uploader upload) { m_upload = std::move(upload); }
    // Set when recordings can be transcribed (the speech model is there):
    // while the setting transcribe is on, a new recording's row comes with
    // the request for its transcript.
    void SetTranscription(TranscriptionWake wake) { m_transcriptionWake = std::move(wake); }
    // Time sources; the defaults are the system's monotonic and wall clocks.
    void SetClocks(DurationClock::TimeSource monotonic, WallClock wall);

    // CallRecorder.
    int InitializeSockets(unsigned short& inPort, unsigned short& outPort) override;
    int StartRecording(bool startAudioNow) override;
    int WaitForConnect() override;
    void Resume() override;
    void FinishRecording() override;
    void AbandonRecording() override;
    void NoteLinkLost() override { m_linkLost = true; }
    void NoteStopReason(const wxString& reason) override { m_stopReason = reason; }
    bool IsRecording() const override { return m_recording.load(); }
    unsigned GetRecordingId() const override { return m_recording.load() ? m_recordingId : 0; }
    unsigned long GetCallBytesReceived() const override;

    // Records another application's call from the sound server (the
    // microphone and what the user hears), titled after the call's window
    // when given, else "<application> call"; the application is the
    // recording's partner ("app:<application>"). 0, or -1.
    int StartApplicationRecording(const wxString& application, const wxString& windowTitle = wxString());
    bool RecordsApplication() const override { return IsRecording() && !m_applicationTitle.empty(); }
    void EndApplicationRecording() override;

    // Drops the audio from now on and stops the duration clock, until Resume.
    void Pause();

    long GetDurationMs() const { return m_clock.ElapsedMs(); }
    // The statistics members of the open recording (zeros for the parts it
    // does not have); the load is the processor's since the last call. Any
    // thread (the local web API asks too).
    wxString GetStatistics();
    // The temporary file of the open recording (empty when there is none).
    const wxString& GetTempPath() const { return m_tempPath; }
    // The engine's parts, for the statistics and the tests.
    const RecordingEngine& GetEngine() const { return m_engine; }
    // The free-space check of the folder recorded into (the tests fake its
    // query and run its minute's check).
    LowDiskWatch& GetLowDiskWatch() { return m_lowDisk; }

    // Adds the rows of finished recordings that wait for the library, oldest
    // first, while it lets them, and hands each recording on (MP3, upload).
    // The retry timer calls it every second while any wait.
    void ListWaitingRecordings();
    bool RowsWaitForLibrary() const { return !m_waitingRows.empty(); }

    // Where a recording goes when the recordings folder cannot take it (or
    // has gone with it): a folder in the data folder.
    static wxString RescueFolder();

private:
    struct Outcome;

    std::time_t WallNow() const;
    AudioSettings CurrentAudioSettings(bool withoutCall) const;
    void BeginRecordingParts();
    static int MakeRecordFolder(const wxString& folder);
    void ReserveTempFile(const wxString& folder);
    void RecordIntoRescueFolder(const wxString& folder);
    int FailStart();
    void EndRecording();
    void ReleaseTempFile(bool remove);
    bool TempFileInPlace() const;
    void SaveRecording(const wxString& title, const wxString& description, long duration,
                       Outcome& outcome);
    wxString RescueRecording(const wxString& base);
    void HandOver(const wxFileName& file, const wxString& tags, long duration,
                  const wxString& timestamp, Outcome& outcome);
    bool TakeFurther(const QMXDB::CallRecord& record, long id);
    void TellUser(const Outcome& outcome);

    QMXDB& m_db;
    CallInfoSource* m_calls;
    AudioInDeviceSource m_audioInDevice;
    Mp3Converter m_convertToMp3;
    Uploader m_upload;
    TranscriptionWake m_transcriptionWake;
    WallClock m_wallClock;

    RecordingEngine m_engine;
    DurationClock m_clock;
    LowDiskWatch m_lowDisk{QMXEncoder::kBytesPerSecond};
    recording::ProcessorLoad m_load;
    wxString m_tempPath;
    bool m_tempOwned = false;  // m_tempPath was created by this recorder
    int m_tempError = 0;       // why the last reservation made no file (EEXIST: every name was taken)
    bool m_tempInRescueFolder = false;  // the recordings folder could not take it
    int m_tempHandle = -1;     // read handle on the temporary file while it is ours
    std::atomic<bool> m_recording{false};
    unsigned m_recordingId = 0;      // the open recording's number (or the last one's)
    std::time_t m_startedAt = 0;     // wall-clock time the open recording started
    bool m_linkLost = false;
    wxString m_stopReason;  // why the open recording ends early, for its notice
    wxString m_applicationTitle;  // the open recording's title when it records another application
    wxString m_application;       // that application's name (its partner's)
    // Rows of finished recordings that wait for the library (another program
    // holds it), oldest first, tried again by m_listRetry until they are in.
    // Their files keep the mark that has the next start list them, should
    // the program end first.
    std::vector<QMXDB::CallRecord> m_waitingRows;
    wxTimer m_listRetry;
};
