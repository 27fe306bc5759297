#include "recording/recorder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/html_text.h"
#include "app/links.h"
#include "app/notifications.h"
#include "app/product.h"
#include "platform/data_folder.h"
#include "platform/private_folder.h"
#include "recording/recording_name.h"
#include "recording/stop_request.h"
#include "storage/contact_rules.h"
#include "storage/database.h"
#include "storage/file_rename.h"
#include "storage/recording_marks.h"
#include "storage/settings.h"

namespace {

constexpr int kFormatWav = 1;
constexpr int kFormatMp3 = 2;
// Temporary names tried when the current second's is taken.
constexpr int kTempNameTries = 100;
// How often the rows waiting for the library are tried again.
constexpr int kListRetryMs = 1000;

const char* const kSavedAsWavMessage =
    "<font color='#ff0000'><b>Error:</b> Recording saved as wav since MP3 conversion failed. "
    "Please try with default settings.</font>";
const char* const kNotStartedMessage =
    "<font color='#ff0000'><b>Error:</b> Recording could not be started. Please restart Tarnel "
    "and try again.</font>";
const char* const kDiskSpaceMessage =
    "<font color='#ff0000'><b>Error:</b> Recording stopped prematurely due to Encoding failure. "
    "Please check the space available on your hard disk.</font>";

wxString KeptElsewhereMessage(const wxString& path)
{
    return "<font color='#ff0000'><b>Error:</b> The recording could not be saved in the recordings folder. "
           "It is kept as " + HtmlText(path) + " and listed in your library.</font>";
}

// The file is kept and marked: the next start lists it.
wxString NotListedMessage(const wxString& path)
{
    return "<font color='#ff0000'><b>Error:</b> The recording was saved as " + HtmlText(path)
         + " but could not be added to your library. Please check the space available on your hard disk; "
           "Tarnel adds it to your library at its next start.</font>";
}

bool DiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

wxString DiskFullMessage(const wxString& folder)
{
    return "<font color='#ff0000'><b>Error:</b> The call could not be recorded: the disk that holds "
         + HtmlText(folder) + " is full. Please make room on it.</font>";
}

const char* const kWaitsForLibraryNote =
    "Another program is using your library: the recording is listed as soon as it is free.";

const char* const kLostMessage =
    "<font color='#ff0000'><b>Error:</b> The recording could not be saved: neither the recordings "
    "folder nor the data folder took it. Please check that they exist and are writable.</font>";


wxString LinkErrorMessage(const wxString& link)
{
    return "<font color='#ff0000'><b>Error:</b> Recording stopped prematurely due to Skype link "
           "error. Click <a href='" + link + "'>here</a> for more information.</font>";
}

// What the finished notice adds when Skype connected one side of the call
// late or not at all (empty when it connected both, or neither).
wxString CallSidesNote(const CallSides& sides)
{
    if (sides.microphone == StreamArrival::kNever && sides.speaker == StreamArrival::kNever)
        return wxString();
    wxString note;
    if (sides.microphone == StreamArrival::kNever) {
        note = sides.microphoneFromSoundCard
                   ? "Skype did not connect your side of the call: it was recorded from the sound card."
                   : "Skype did not connect your side of the call: it is silent in the recording.";
    } else if (sides.microphone == StreamArrival::kLate) {
        note = sides.microphoneFromSoundCard
                   ? "Skype connected your side of the call late: it was recorded from the sound card until then."
                   : "Skype connected your side of the call late: it is silent until then.";
    }
    if (!note.empty() && sides.speaker != StreamArrival::kInTime)
        note += " ";
    if (sides.speaker == StreamArrival::kNever)
        note += "Skype did not connect the other party's side of the call: it is silent in the recording.";
    else if (sides.speaker == StreamArrival::kLate)
        note += "Skype connected the other party's side of the call late: it is silent until then.";
    return note;
}

// The file system refused the name itself (too long, or characters it does
// not take), as opposed to refusing the move.
bool InvalidName(int error)
{
    return error == ENAMETOOLONG || error == EINVAL;
}

}  // namespace

// What FinishRecording tells the user.
struct QMXRecorder::Outcome {
    wxString finalName;  // base name of the saved file; empty when discarded or not renamed
    wxString keptAt;     // where the file is, when not in its place in the recordings folder
    wxString notListed;  // the file, when its row could not be added
    wxString folder;     // the folder recorded into
    long recordId = 0;
    bool noAudio = false;
    bool lost = false;   // it could be saved nowhere
    bool waitsForLibrary = false;  // its row is added once the library is free
    bool errorShown = false;
};

QMXRecorder::QMXRecorder(QMXDB& db, CallInfoSource* calls) : m_db(db), m_calls(calls)
{
    m_listRetry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ListWaitingRecordings(); });
}

wxString QMXRecorder::RescueFolder()
{
    return wxFileName(platform::DataFolder(), "Rescued recordings").GetFullPath();
}

QMXRecorder::~QMXRecorder()
{
    m_engine.Cleanup();
    ReleaseTempFile(false);
}

void QMXRecorder::SetClocks(DurationClock::TimeSource monotonic, WallClock wall)
{
    m_clock.SetTimeSource(std::move(monotonic));
    m_wallClock = std::move(wall);
}

std::time_t QMXRecorder::WallNow() const
{
    return m_wallClock ? m_wallClock() : std::time(nullptr);
}

AudioSettings QMXRecorder::CurrentAudioSettings(bool withoutCall) const
{
    AudioSettings settings;
    settings.soundServer = withoutCall;
    settings.audioIo = QMXSettings::Get()->GetAudioIo();
    if (m_audioInDevice)
        settings.audioInDevice = m_audioInDevice();
    return settings;
}

int QMXRecorder::InitializeSockets(unsigned short& inPort, unsigned short& outPort)
{
    BeginRecordingParts();
    return m_engine.InitializeSockets(inPort, outPort);
}

// A new recording gets its number when its first part is made (the sockets
// of a call, or the file of a recording the user starts), so that every
// stop request of its parts carries it.
void QMXRecorder::BeginRecordingParts()
{
    if (m_recording.load() || m_engine.GetInSocket() || m_engine.GetOutSocket())
        return;
    if (++m_recordingId == recording::kAnyRecording)
        ++m_recordingId;
    m_engine.SetRecordingId(m_recordingId);
    m_linkLost = false;
}

int QMXRecorder::WaitForConnect()
{
    const int result = m_engine.WaitForConnect(CurrentAudioSettings(false));
    // The partner is known by now: kept with the file in case it is left
    // unfinished.
    if (result == 0 && m_calls && m_tempHandle >= 0)
        recname::RememberCall(m_tempHandle, *m_calls);
    return result;
}

unsigned long QMXRecorder::GetCallBytesReceived() const
{
    const QMXSocket* in = m_engine.GetInSocket();
    const QMXSocket* out = m_engine.GetOutSocket();
    return (in ? in->GetByteCount() : 0UL) + (out ? out->GetByteCount() : 0UL);
}

int QMXRecorder::StartRecording(bool startAudioNow)
{
    if (m_recording.load()) {
        Resume();
        return 0;
    }
    BeginRecordingParts();
    const wxString folder = QMXSettings::Get()->GetRecordDir();
    // A recordings folder that was deleted is made again; one that cannot
    // be made (its drive removed, a file in its place) sends the recording
    // to the rescue folder, as a folder that cannot take the file does.
    const int folderError = MakeRecordFolder(folder);
    const bool folderThere = folderError == 0;
    if (folderThere) {
        ReserveTempFile(folder);
    } else {
        m_tempPath.clear();
        m_tempOwned = false;
        m_tempError = folderError;
    }
    if (!m_tempOwned && m_tempError != EEXIST)
        RecordIntoRescueFolder(folder);
    if (!folderThere && !m_tempOwned) {
        notify::Get()->NotifyRecordDirError();
        wxLogError("could not create tmp file for recording");
        m_engine.Cleanup();
        return -1;
    }
    if (m_engine.StartEncoding(m_tempPath) < 0) {
        const QMXEncoder* encoder = m_engine.GetEncoder();
        const int error = encoder ? encoder->WriteError() : 0;
        if (DiskFull(error))
            appcmd::Post(CMD_SHOW_MESSAGE, DiskFullMessage(wxFileName(m_tempPath).GetPath()));
        else
            notify::Get()->NotifyEncoderFailure();
        wxLogError("StartEncoding failed");
        return FailStart();
    }
    if (startAudioNow && m_engine.startAudioThread(CurrentAudioSettings(true)) < 0) {
        wxLogError("startAudioThread failed");
        return FailStart();
    }
    m_startedAt = WallNow();
    m_clock.Start();
    m_recording.store(true);
    m_lowDisk.Start(wxFileName(m_tempPath).GetPath());
    return 0;
}

int QMXRecorder::StartApplicationRecording(const wxString& application, const wxString& windowTitle)
{
    if (IsRecording()) {
        wxLogError("a recording is in progress: %s is not recorded", application);
        return -1;
    }
    m_applicationTitle = windowTitle.empty() ? application + " call" : windowTitle;
    m_application = application;
    if (StartRecording(true) < 0) {
        m_applicationTitle.clear();
        m_application.clear();
        return -1;
    }
    // Kept with the file, so a recording a crash leaves is named after it.
    if (m_tempHandle >= 0)
        recname::RememberTitle(m_tempHandle, m_applicationTitle);
    return 0;
}

// A Skype call starts: the other application's recording ends first, and
// the call is decided on its own.
void QMXRecorder::EndApplicationRecording()
{
    wxLogMessage("a Skype call starts: the recording of %s ends", m_applicationTitle);
    FinishRecording();
    appcmd::Post(CMD_RECORDING_FINISHED);
}

// The recordings folder, made again when it was deleted: 0, or why it is
// not there. A file in the folder's place reads as "not a folder" (EEXIST
// stands for temporary names that are all taken).
int QMXRecorder::MakeRecordFolder(const wxString& folder)
{
    if (folder.empty())
        return ENOENT;
    if (wxDirExists(folder))
        return 0;
    errno = 0;
    if (platform::MakePrivateFolder(folder)) {
        wxLogWarning("the recordings folder %s was missing and has been made again", folder);
        return 0;
    }
    return errno == 0 ? ENOENT : errno == EEXIST ? ENOTDIR : errno;
}

// Names the temporary file after the current second and creates it (0600)
// so no other recording can take it; a name that is taken (a recording that
// kept its temporary name, or one started in the same second) is left alone
// and the next second's is tried. When nothing can be created the name of
// the current second stays, and the encoder reports why it cannot open it.
void QMXRecorder::ReserveTempFile(const wxString& folder)
{
    const std::time_t now = WallNow();
    m_tempOwned = false;
    m_tempInRescueFolder = false;
    m_tempError = EEXIST;
    for (int i = 0; i < kTempNameTries; ++i) {
        const wxString path =
            wxFileName(folder, wxString::Format("%lld", static_cast<long long>(now + i)), "wav").GetFullPath();
        if (i == 0)
            m_tempPath = path;
        // The handle is kept: it reaches the audio even when the folder goes.
        const int fd = ::open(path.fn_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_tempHandle = fd;
            m_tempPath = path;
            m_tempOwned = true;
            return;
        }
        m_tempError = errno;
        if (m_tempError != EEXIST)
            return;
    }
}

// The recordings folder cannot take the temporary file (read-only, no
// access, full): the recording is made in the data folder's rescue folder
// instead, stays there when it ends and the user is told where it is. When
// that fails too, the recordings folder's name stays and the encoder
// reports why it cannot be opened.
void QMXRecorder::RecordIntoRescueFolder(const wxString& folder)
{
    const wxString failedPath = m_tempPath;
    const int error = m_tempError;
    const wxString rescue = RescueFolder();
    if (!platform::MakePrivateFolder(rescue)) {
        wxLogError("could not create %s", rescue);
        return;
    }
    ReserveTempFile(rescue);
    if (!m_tempOwned) {
        m_tempPath = failedPath;
        return;
    }
    m_tempInRescueFolder = true;
    wxLogWarning("the recordings folder %s cannot take the recording (%s): recording into %s", folder,
                 wxSysErrorMsgStr(error), rescue);
}

// A start that failed leaves nothing behind: the engine's parts go, and the
// temporary file made for it (no audio in it yet) too.
int QMXRecorder::FailStart()
{
    m_engine.Cleanup();
    ReleaseTempFile(true);
    return -1;
}

void QMXRecorder::AbandonRecording()
{
    m_engine.StopAudio();
    m_engine.Cleanup();
    ReleaseTempFile(true);
    if (m_recording.load())
        wxLogMessage("recording abandoned");
    m_lowDisk.Stop();
    m_clock.Pause();
    m_recording.store(false);
    m_applicationTitle.clear();
    m_application.clear();
    m_stopReason.clear();
}

// Forgets the temporary file, removing it when asked and it is ours.
void QMXRecorder::ReleaseTempFile(bool remove)
{
    if (remove && m_tempOwned && TempFileInPlace())
        ::unlink(m_tempPath.fn_str());
    if (m_tempHandle >= 0)
        ::close(m_tempHandle);
    m_tempHandle = -1;
    m_tempPath.clear();
    m_tempOwned = false;
    m_tempInRescueFolder = false;
}

// The temporary file is still there under its name (the folder, or the file,
// may have been deleted or replaced while recording).
bool QMXRecorder::TempFileInPlace() const
{
    struct stat byName {}, byHandle {};
    if (m_tempPath.empty() || ::stat(m_tempPath.fn_str(), &byName) != 0)
        return false;
    if (m_tempHandle < 0 || ::fstat(m_tempHandle, &byHandle) != 0)
        return true;
    return byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

void QMXRecorder::Pause()
{
    QMXEncoder* encoder = m_engine.GetEncoder();
    if (!encoder || encoder->IsPaused())
        return;
    encoder->Pause();
    m_clock.Pause();
    appcmd::Post(CMD_RECORDING_PAUSED);
    notify::Get()->SetStatusTooltip("Recording paused...");
    wxLogMessage("encoding paused");
}

void QMXRecorder::Resume()
{
    QMXEncoder* encoder = m_engine.GetEncoder();
    if (!encoder || !encoder->IsPaused())
        return;
    encoder->Resume();
    m_clock.Resume();
    notify::Get()->SetStatusTooltip("Recording in progress...");
    wxLogMessage("encoding resumed");
}

wxString QMXRecorder::GetStatistics()
{
    return recording::FormatStatistics(m_clock.ElapsedMs() / 1000, m_load.Next(platform::ReadProcessorTimes()),
                                       m_engine.ReadCounters());
}

void QMXRecorder::FinishRecording()
{
    if (!m_recording.load()) {
        wxLogError("recording not in progress");
        return;
    }
    if (!m_engine.GetAudioThread()) {
        wxLogError("null audio thread");
        m_engine.StopEncoding();
        EndRecording();
        return;
    }
    // The audio thread must have ended before the encoder stops, so that no
    // block is queued into a stopped encoder; closing the sockets also ends
    // an accept still waiting.
    m_engine.StopAudio();
    wxString description;
    wxString title;
    if (!m_applicationTitle.empty())
        title = m_applicationTitle;
    else
        title = m_calls ? m_calls->GetCallTitle(description) : wxString("Untitled");
    m_engine.StopEncoding();

    // The audio in the file, not the time that passed: a stream that never
    // came or a Skype that died early must not make a long empty recording.
    const QMXEncoder* encoder = m_engine.GetEncoder();
    const uint64_t audioBytes = encoder ? encoder->GetAudioBytes() : 0;
    const long duration = long(audioBytes / QMXEncoder::kBytesPerSecond);
    Outcome outcome;
    outcome.folder = wxFileName(m_tempPath).GetPath();
    const int threshold = QMXSettings::Get()->GetRecThreshold();
    if (audioBytes == 0) {
        wxLogMessage("call record discarded since it holds no audio");
        outcome.noAudio = true;
        ReleaseTempFile(true);
    } else if (duration < std::max(threshold, 0)) {
        // A negative threshold keeps every recording (it must not discard them all).
        wxLogMessage("call record discarded since duration %ld is less than threshold %d", duration,
                     threshold);
        ReleaseTempFile(true);
    } else {
        SaveRecording(title, description, duration, outcome);
        ReleaseTempFile(false);
    }
    TellUser(outcome);
    wxLogMessage("%s", GetStatistics());
    EndRecording();
}

// Leaves the recording: the clock stops, the engine's parts go. A temporary
// file that never received audio (the recording ended before any audio
// thread ran) goes too; one with audio is kept.
void QMXRecorder::EndRecording()
{
    m_applicationTitle.clear();
    m_application.clear();
    m_stopReason.clear();
    m_lowDisk.Stop();
    m_clock.Pause();
    m_recording.store(false);
    m_engine.Cleanup();
    const wxULongLong size = m_tempPath.empty() ? wxInvalidSize : wxFileName::GetSize(m_tempPath);
    ReleaseTempFile(size != wxInvalidSize && size <= QMXEncoder::kHeaderBytes);
}

void QMXRecorder::SaveRecording(const wxString& title, const wxString& description, long duration,
                                Outcome& outcome)
{
    QMXSettings* settings = QMXSettings::Get();
    // A recording made in the rescue folder is named there.
    const wxString folder = m_tempInRescueFolder ? RescueFolder() : settings->GetRecordDir();
    // Named and dated when the recording started, as a recording the next
    // start repairs after a crash is.
    const std::time_t now = m_startedAt;
    const wxString timeText = recname::FormatLocalTime(recname::FileTimePattern(*settings), now);
    const wxString cleanTitle =
        recname::FitFileName(recname::CleanTitle(title), recname::NameSuffixBytes(timeText));
    const wxString base = cleanTitle + ", " + timeText;
    wxString finalPath;
    if (!TempFileInPlace()) {
        wxLogError("the temporary file %s has gone with its folder", m_tempPath);
        finalPath = RescueRecording(base);
        if (finalPath.empty()) {
            outcome.lost = true;
            return;
        }
        outcome.keptAt = finalPath;
    } else {
        int error = recname::MoveToFreeName(m_tempPath, folder, base, finalPath);
        if (InvalidName(error))
            error = recname::MoveToFreeName(m_tempPath, folder, "Unknown, " + timeText, finalPath);
        if (error != 0) {
            wxLogSysError(error, "wxRenameFile failed");
            wxLogError("tmp file rename failed");
            // It stays where it is, under its temporary name, and is listed so.
            finalPath = m_tempPath;
            outcome.keptAt = finalPath;
        }
    }
    const wxFileName file(finalPath);
    if (m_tempInRescueFolder)
        outcome.keptAt = finalPath;
    if (outcome.keptAt.empty())
        outcome.finalName = file.GetName();
    const wxString tags = recname::TagsFor(cleanTitle, description);
    HandOver(file, tags, duration, recname::FormatLocalTime(recname::kTimestampPattern, now), outcome);
}

// Writes the recording, whose name has gone, from the handle kept on it into
// the data folder's rescue folder under the name it would have had. The
// path, or empty when even that failed.
wxString QMXRecorder::RescueRecording(const wxString& base)
{
    const wxString folder = RescueFolder();
    if (!platform::MakePrivateFolder(folder)) {
        wxLogError("could not create %s", folder);
        return wxString();
    }
    const wxString copy = wxFileName(folder, wxFileName(m_tempPath).GetName(), "wav").GetFullPath();
    int error = storage::CopyToNewFile(m_tempHandle, copy);
    wxString finalPath;
    if (error == 0)
        error = recname::MoveToFreeName(copy, folder, base, finalPath);
    if (error != 0) {
        wxLogSysError(error, "could not save the recording in %s", folder);
        return wxFileExists(copy) ? copy : wxString();
    }
    return finalPath;
}

// The library entry, then MP3 conversion and upload as the settings ask.
// The GUI thread never waits on a library that is held: the row then waits
// (behind any older ones) and the rest follows once it is in.
void QMXRecorder::HandOver(const wxFileName& file, const wxString& tags, long duration,
                           const wxString& timestamp, Outcome& outcome)
{
    const wxString handle = m_calls ? m_calls->GetCurrentUserHandle() : wxString();
    const int callType = m_calls ? m_calls->GetCallType() : int(kCallTypeUnknown);
    // Until its row is there the file says it is a recording of ours, so
    // that the next start lists it when the row cannot be added now (a full
    // disk, a database that cannot be written, an exit while it waits).
    const wxString path = file.GetFullPath();
    const bool marked = storage::MarkUnlisted(path, {timestamp, handle, callType, tags});
    // Another application's call has that application as its partner.
    if (!m_application.empty())
        m_db.SetPendingPartner(storage::ApplicationHandle(m_application), m_application);
    QMXDB::CallRecord record = m_db.TakeCallRecord(file, tags, handle, timestamp, duration, callType);
    record.transcribe = m_transcriptionWake && QMXSettings::Get()->GetTranscribe();
    ListWaitingRecordings();
    long id = 0;
    const int added = m_waitingRows.empty() ? m_db.TryAddCallRecord(record, id) : int(QMXDB::kLibraryBusy);
    if (added == QMXDB::kLibraryBusy) {
        wxLogMessage("the library is busy: %s is added once the library is free", path);
        m_waitingRows.push_back(std::move(record));
        m_listRetry.Start(kListRetryMs);
        outcome.waitsForLibrary = true;
        return;
    }
    if (added < 0) {
        wxLogError("AddCallRecord failed for %s%s", path, marked ? "; it is listed at the next start" : "");
        outcome.notListed = path;
        return;
    }
    outcome.recordId = id;
    outcome.errorShown = TakeFurther(record, id);
}

// Once the row is in: the mark goes, then MP3 conversion and upload as the
// settings ask. Whether an error notice was shown.
bool QMXRecorder::TakeFurther(const QMXDB::CallRecord& record, long id)
{
    QMXSettings* settings = QMXSettings::Get();
    const wxFileName& file = record.file;
    storage::ClearUnlistedMark(file.GetFullPath());
    if (record.transcribe && m_transcriptionWake)
        m_transcriptionWake();
    bool errorShown = false;
    if (settings->GetRecordFileFormat() == kFormatMp3) {
        if (!m_convertToMp3) {
            wxLogDebug("no MP3 converter: %s stays a WAV file", file.GetFullPath());
        } else if (m_convertToMp3(file, true) < 0) {
            appcmd::Post(CMD_SHOW_MESSAGE, kSavedAsWavMessage);
            wxLogError("could not convert file to mp3");
            notify::Get()->SetStatusTooltip("Check recording paramters...");
            settings->SetRecordFileFormat(kFormatWav);
            errorShown = true;
        }
    }
    if (!settings->GetAssociatedStatus() || !settings->GetAutoUpload())
        return errorShown;
    if (!m_upload) {
        wxLogDebug("no uploader: %s is not uploaded", file.GetFullPath());
        return errorShown;
    }
    UploadRequest upload;
    upload.recordId = id;
    upload.file = file;
    upload.tags = record.tags;
    upload.duration = record.duration;
    upload.userHandle = record.userHandle;
    upload.timestamp = record.timestamp;
    upload.callType = record.callType;
    upload.notes = record.notes;
    m_upload(upload);
    return errorShown;
}

// The rows that wait go in, oldest first, while the library lets them; the
// timer stops once none is left.
void QMXRecorder::ListWaitingRecordings()
{
    while (!m_waitingRows.empty()) {
        long id = 0;
        const int added = m_db.TryAddCallRecord(m_waitingRows.front(), id);
        if (added == QMXDB::kLibraryBusy)
            return;
        const QMXDB::CallRecord record = std::move(m_waitingRows.front());
        m_waitingRows.erase(m_waitingRows.begin());
        const wxString path = record.file.GetFullPath();
        if (added < 0) {
            wxLogError("AddCallRecord failed for %s; it is listed at the next start", path);
            if (notify::Get())
                appcmd::Post(CMD_SHOW_MESSAGE, NotListedMessage(path));
            continue;
        }
        wxLogMessage("%s is added to the library (record id %ld)", path, id);
        TakeFurther(record, id);
    }
    m_listRetry.Stop();
}

// The notices, only while the tray icon is there to show them.
void QMXRecorder::TellUser(const Outcome& outcome)
{
    if (!notify::Get())
        return;
    if (!outcome.notListed.empty()) {
        appcmd::Post(CMD_SHOW_MESSAGE, NotListedMessage(outcome.notListed));
        SetStatusText("Recording not listed", wxString());
        notify::Get()->SetStatusTooltip("Check disk space...");
        return;
    }
    if (!outcome.keptAt.empty() || outcome.lost) {
        appcmd::Post(CMD_SHOW_MESSAGE, outcome.lost ? wxString(kLostMessage) : KeptElsewhereMessage(outcome.keptAt));
        SetStatusText(outcome.lost ? "Recording lost" : "Recording not in its folder", wxString());
        notify::Get()->SetStatusTooltip("check your recording dir...");
        return;
    }
    bool errorShown = outcome.errorShown;
    const bool bothSockets = m_engine.GetInSocket() && m_engine.GetOutSocket();
    const QMXAudioThread* audio = m_engine.GetAudioThread();
    const CallSides sides = audio && bothSockets ? audio->GetCallSides() : CallSides();
    // One of Skype's ports never connected, the other delivered: that side
    // is recorded, and the notice says what is missing.
    const bool oneSided = (sides.microphone == StreamArrival::kNever) != (sides.speaker == StreamArrival::kNever);
    if (m_engine.AcceptFailed() && !oneSided) {
        appcmd::Post(CMD_SHOW_MESSAGE, kNotStartedMessage);
        SetStatusText("Start recording failed", wxString());
        notify::Get()->SetStatusTooltip("restart and try again...");
        errorShown = true;
    } else if (m_linkLost || (bothSockets && sides.speaker != StreamArrival::kNever
                              && m_engine.GetOutSocket()->GetByteCount() == 0)) {
        const wxString link = product::ServiceBaseUrl() + "/blog/2009/05/skype-link-error/";
        appcmd::Post(CMD_SHOW_MESSAGE, LinkErrorMessage(link));
        SetStatusText("Skype link error", link);
        notify::Get()->SetStatusTooltip("Skype link error...");
        errorShown = true;
    }
    if (errorShown)
        return;
    const QMXEncoder* encoder = m_engine.GetEncoder();
    const int writeError = encoder && encoder->EncodingFailed() ? encoder->WriteError() : 0;
    if (outcome.noAudio && DiskFull(writeError)) {
        // The disk was full before any audio could be written.
        appcmd::Post(CMD_SHOW_MESSAGE, DiskFullMessage(outcome.folder));
        SetStatusText("Disk full", wxString());
        notify::Get()->SetStatusTooltip("Check disk space...");
        return;
    }
    if (outcome.noAudio) {
        appcmd::Post(CMD_SHOW_MESSAGE, kNotStartedMessage);
        SetStatusText("Start recording failed", wxString());
        notify::Get()->SetStatusTooltip("restart and try again...");
        return;
    }
    if (encoder && encoder->EncodingFailed()) {
        appcmd::Post(CMD_SHOW_MESSAGE, kDiskSpaceMessage);
        SetStatusText("Check disk space", wxString());
        notify::Get()->SetStatusTooltip("Check disk space...");
        return;
    }
    wxString note = CallSidesNote(sides);
    if (!m_stopReason.empty())
        note = note.empty() ? m_stopReason : m_stopReason + ". " + note;
    if (outcome.waitsForLibrary)
        note += (note.empty() ? "" : " ") + wxString(kWaitsForLibraryNote);
    notify::Get()->NotifyRecordingFinished(outcome.finalName, outcome.recordId, note);
}
