/*
 * Carries a recording from an upload request to a posted MP3, and links a user account to this
 * machine. Upload settles which file to send, announces it through AddRecord and appends an entry
 * to m_queue; an UploadThread posts that entry and reports back with one event. The event handlers
 * join the thread, drop the entry or count its failure, and start the queue's head again.
 * UploadFileLater puts the same path on an AnnounceThread, so its caller does not wait for the
 * service. m_lock covers the shared queue state, while m_stop and m_gate reach into running
 * transfers.
 */
#include "service/uploader.h"

#include <wx/log.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "app/links.h"
#include "app/notifications.h"
#include "app/product.h"
#include "mp3/mp3_converter.h"
#include "service/service_reply.h"
#include "storage/database.h"
#include "storage/settings.h"

wxDEFINE_EVENT(EVT_UPLOAD_COMPLETE, wxThreadEvent);
wxDEFINE_EVENT(EVT_UPLOAD_FAILED, wxThreadEvent);

namespace {

const char* const kUnreachable = "Could not connect to the server! Please check your firewall settings and try again.";
const char* const kContactSupport = "An error occurred. Please contact support with the log file.";
const char* const kUploadError = "Upload failed because of an error. Please try again.";

// Atomic because SetRetryDelay may write it while an upload or announcement thread reads it.
std::atomic<int> g_retryDelaySeconds{5};

wxString AjaxUrl()
{
    return product::ServiceBaseUrl() + "/local_ajax.php?";
}

// Both the association and the add-record request send this lower-case form, so the service sees
// one spelling of the machine in both.
wxString HostName()
{
    return wxGetHostName().Lower();
}

// " <a href='link' target='_blank'>Click here</a> for more." after a
// message, when the service gave a link.
wxString WithLink(const wxString& message, wxString link)
{
    // The link arrives with escaping backslashes: "a\/b" becomes "a/b". It was passed by value, so
    // the caller's string keeps them.
    link.Replace("\\", "");
    return link.empty() ? message : message + " <a href='" + link + "' target='_blank'>Click here</a> for more.";
}

// The wait before the next attempt of a request that failed failures
// times; false when the uploader is ending meanwhile.
bool WaitBeforeRetry(int failures, const std::atomic<bool>& stop)
{
    // The wait grows with the failures: at 5 seconds, one failure gives 5000 ms and two give 10000
    // ms. With no failures it is 0 and the loop is skipped.
    const long delayMs = long(failures) * g_retryDelaySeconds.load() * 1000;
    // Sleeping in slices of 50 ms lets a stop end the wait almost at once; one long sleep would
    // hold up the destructor, which joins the waiting thread.
    for (long waited = 0; waited < delayMs && !stop.load(); waited += 50)
        wxMilliSleep(50);
    return !stop.load();
}

void Post(wxEvtHandler* target, const wxEventType& type, long recordId, const wxString& text)
{
    // wxQueueEvent takes ownership of the event, so it is created on the heap and not deleted
    // here.
    wxThreadEvent* event = new wxThreadEvent(type);
    event->SetInt(int(recordId));
    // The handlers read the record id from this long; the int above can be narrower than a long on
    // some platforms.
    event->SetExtraLong(recordId);
    // Clone gives the event its own character buffer, so the posting thread and the handling
    // thread share no string data.
    event->SetString(text.Clone());
    wxQueueEvent(target, event);
}

}  // namespace

bool IsSafeFileId(const wxString& fileId)
{
    // Two dots are refused anywhere in the id, so "a..b" fails as well as "..".
    if (fileId.empty() || fileId.Contains("/") || fileId.Contains("\\") || fileId.Contains(".."))
        return false;
    // Refuses the control characters below 0x20, DEL, and the range 0x80 to 0x9f. Characters from
    // 0xa0 up pass, so accented letters are allowed.
    for (wxUniChar c : fileId)
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return false;
    return true;
}

// The upload of one entry: the recording itself goes as the part "file"
// named <file id>.mp3 (no copy is made), with the service's fields.
class UploadThread : public wxThread {
public:
    // The thread is joinable, so whoever holds it must Wait before deleting it. It keeps
    // references to the owner, the gate and the stop flag; the uploader's destructor joins it
    // before any of them goes away.
    UploadThread(wxEvtHandler& owner, UploadEntry entry, int position, int batchSize, PauseGate& gate,
                 const std::atomic<bool>& stop)
        : wxThread(wxTHREAD_JOINABLE),
          m_owner(owner),
          m_entry(std::move(entry)),
          m_position(position),
          m_batchSize(batchSize),
          m_gate(gate),
          m_stop(stop)
    {
    }

protected:
    // Posts one event whichever way Upload ends. The handlers rely on it to join this thread and
    // start the next entry; without it the queue would stand still.
    ExitCode Entry() override
    {
        SetNameForCurrent("tarnel-upload");
        // A retry waits first; an ending uploader does not wait for it.
        WaitBeforeRetry(m_entry.failures, m_stop);
        wxString text;
        const bool done = Upload(text);
        Post(&m_owner, done ? EVT_UPLOAD_COMPLETE : EVT_UPLOAD_FAILED, m_entry.recordId, text);
        return nullptr;
    }

private:
    // True with the service's message when it accepted the file; false
    // with the text for the user otherwise.
    bool Upload(wxString& text)
    {
        // Set first so that every early return leaves a text for the user. It is replaced once the
        // service's reply has been read completely.
        text = kUploadError;
        HttpTransfer transfer;
        if (transfer.Init() < 0) {
            wxLogError("curl initialize failed");
            return false;
        }
        const wxString path = m_entry.file.GetFullPath();
        if (!m_entry.file.FileExists()) {
            wxLogError("file %s does not exist in UploadThread::Entry", path);
            return false;
        }
        // The id becomes the name of the posted file part, so it is checked before anything is
        // sent.
        if (!IsSafeFileId(m_entry.fileId)) {
            wxLogError("the service's file id %s cannot name a file; upload of %s refused", m_entry.fileId, path);
            return false;
        }
        ReplyFile reply;
        if (!reply.IsOk())
            return false;
        wxLogMessage("starting upload for file %s", m_entry.file.GetName());
        transfer.SetBatch(m_position, m_batchSize);
        // The gate and the stop flag must be set before UploadRecord, which blocks this thread
        // until the transfer ends; they are how Pause and StopTransfers reach it meanwhile.
        transfer.SetPauseGate(&m_gate);
        transfer.SetStopFlag(&m_stop);
        if (transfer.UploadRecord(m_entry.uploadAddress, path, m_entry.fileId + ".mp3",
                                  ParseFormFields(m_entry.uploadFields), reply.Get()) < 0) {
            wxLogError("UploadRecord failed for file %s", path);
            return false;
        }
        wxLogMessage("upload resonsse \n%s", reply.Text());
        // The transfer wrote the answer through reply.Get(); it is now parsed from the same file
        // by its path, so reply has to stay alive until here.
        const ServiceReply answer = ReadServiceReply(reply.Path());
        if (!answer.loaded) {
            wxLogMessage("could not load version file");
            return false;
        }
        if (answer.root != "VSR") {
            wxLogError("unknown root node %s", answer.root);
            return false;
        }
        long code = 0;
        if (!answer.Code(code))
            return false;
        // Filled in before the code is judged, so a refusal shows the service's own message rather
        // than the general one. Zero and positive codes both count as accepted.
        text = WithLink(answer.message, answer.link);
        return code >= 0;
    }

    wxEvtHandler& m_owner;
    // A copy, because the queue's entry may change or be erased while the thread runs. A retry
    // gets a new thread with a new copy that carries the raised failure count.
    const UploadEntry m_entry;
    const int m_position;
    const int m_batchSize;
    PauseGate& m_gate;
    const std::atomic<bool>& m_stop;
};

// Announces the uploads handed to UploadFileLater, one after another, and
// ends when none is left.
class AnnounceThread : public wxThread {
public:
    explicit AnnounceThread(QMXUploader& owner) : wxThread(wxTHREAD_JOINABLE), m_owner(owner) {}

protected:
    // The result and message of each Upload are dropped here, since Upload itself logs a failure
    // and shows it when the request asks for that. One failed request does not keep the next from
    // being taken.
    ExitCode Entry() override
    {
        SetNameForCurrent("tarnel-announce");
        UploadRequest upload;
        while (m_owner.NextAnnouncement(upload)) {
            wxString message;
            m_owner.Upload(upload, message, QMXUploader::kMaxAttempts);
        }
        return nullptr;
    }

private:
    QMXUploader& m_owner;
};

// Applies to waits that begin afterwards; one already running has computed its length. Zero makes
// retries follow at once.
void QMXUploader::SetRetryDelay(int seconds)
{
    g_retryDelaySeconds.store(seconds);
}

QMXUploader::QMXUploader(QMXDB& db, MP3Converter* converter) : m_db(db), m_converter(converter)
{
    Bind(EVT_UPLOAD_COMPLETE, &QMXUploader::OnUploadComplete, this);
    Bind(EVT_UPLOAD_FAILED, &QMXUploader::OnUploadFailed, this);
}

void QMXUploader::StopTransfers()
{
    // The flag is set before the gate is woken, so a transfer held by a pause already finds it set
    // when it wakes. Nothing here clears it again: after this call the uploader starts no more
    // uploads.
    m_stop.store(true);
    m_gate.Wake();
}

QMXUploader::~QMXUploader()
{
    // The order matters. The announcer is joined before the upload thread is taken, because it may
    // have been starting an upload when the stop came; TakeThread then collects that one too.
    StopTransfers();
    std::unique_ptr<AnnounceThread> announcer;
    {
        // The lock is released before the Wait below: the announcer needs it in NextAnnouncement
        // and Upload, and joining it with the lock held would deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_announcements.clear();
        announcer = std::move(m_announcer);
    }
    if (announcer)
        announcer->Wait();
    if (std::unique_ptr<UploadThread> thread = TakeThread())
        thread->Wait();
}

void QMXUploader::UploadFileLater(const UploadRequest& upload)
{
    std::unique_ptr<AnnounceThread> finished;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop.load())
            return;
        m_announcements.push_back(upload);
        // m_announcerDone is set under this same lock, together with the check for an empty list.
        // So a request pushed here is either seen by the running announcer or gets a new one; it
        // cannot be left between the two.
        if (m_announcer && !m_announcerDone)
            return;  // the running announcer takes it
        // The ended thread is moved out and joined after the lock is released, as a joinable
        // thread must be before its object is deleted.
        finished = std::move(m_announcer);
        m_announcerDone = false;
        m_announcer = std::make_unique<AnnounceThread>(*this);
        // The new thread's first NextAnnouncement blocks until this scope gives up the lock. If it
        // cannot run, the request is dropped and m_announcer is left null, so the next call tries
        // a fresh thread.
        if (m_announcer->Run() != wxTHREAD_NO_ERROR) {
            wxLogError("could not run the upload announcement thread");
            m_announcer.reset();
            m_announcements.clear();
        }
    }
    // The one before has said it ends: waiting for it is short.
    if (finished)
        finished->Wait();
}

bool QMXUploader::NextAnnouncement(UploadRequest& upload)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A stop ends the announcer even when requests are still listed.
    if (m_announcements.empty() || m_stop.load()) {
        // The thread ends; a later UploadFileLater waits for it and starts
        // a new one.
        m_announcerDone = true;
        return false;
    }
    upload = m_announcements.front();
    m_announcements.pop_front();
    return true;
}

int QMXUploader::Associate(const wxString& user, const wxString& digest, wxString& message)
{
    // Keeps a message that is already there, such as the service's own text when its code could
    // not be read, and falls back to the support text otherwise.
    auto fail = [&] {
        notify::Get()->NotifyAlways("An error ocurred. Please try again.");
        if (message.empty())
            message = kContactSupport;
        return -1;
    };
    HttpTransfer transfer;
    if (transfer.Init() < 0) {
        wxLogError("curl initialize failed");
        return fail();
    }
    transfer.SetStopFlag(&m_stop);
    ReplyFile reply;
    if (!reply.IsOk())
        return fail();
    const FormFields fields = {{"a", "am"}, {"u", FormValue(user)}, {"p", FormValue(digest)}, {"h", FormValue(HostName())}};
    // The digest is the account's key: it never reaches the log.
    wxLogMessage("Starting association attempt, fields %s", FormFieldsText(fields, {"p"}));
    const int posted = transfer.PostForm(AjaxUrl(), fields, reply.Get());
    if (posted < 0) {
        // PostForm's -2 is told apart from other failures so that the user is pointed to the
        // firewall and not to support.
        const bool unreachable = posted == -2;
        notify::Get()->NotifyAlways(unreachable ? kUnreachable : "An error ocurred. Please try again.");
        message += unreachable ? kUnreachable : "An error ocurred. Please contact support with the log file.";
        wxLogError("Curl post failed");
        return -1;
    }
    wxLogMessage("reponse content is \n%s", reply.Text());
    const ServiceReply answer = ReadServiceReply(reply.Path());
    if (!answer.loaded) {
        wxLogError("could not response xml file");
        return fail();
    }
    if (answer.root != "VSR") {
        wxLogError("unknown root node%s", answer.root);
        return fail();
    }
    // Assigned before the code is read, so that fail() finds the service's text and keeps it.
    message = answer.message;
    long code = 0;
    if (!answer.Code(code))
        return fail();
    message = WithLink(message, answer.link);
    if (code < 0) {
        notify::Get()->NotifyAlways(message);
        wxLogError("verfiy machine failed, server return code %ld, error msg %s", code, message);
    } else {
        notify::Get()->NotifyAssociated(message, user);
        wxLogMessage("association successful with %s", user);
    }
    // The service's code is passed on unchanged, so callers must test for below zero and not just
    // for -1.
    return int(code);
}

int QMXUploader::AssociateMachine(const wxString& user, const wxString& digest, bool autoUpload, wxString& message)
{
    // The account is stored only after the service accepted it. A failed store also gives -1,
    // although the user has by then been told of the successful association.
    if (Associate(user, digest, message) < 0 || m_db.StoreAssociation(user, digest, autoUpload) < 0) {
        wxLogError("AssociateMachine failed");
        return -1;
    }
    return 0;
}

int QMXUploader::AddRecord(const UploadRequest& upload, uint64_t size, wxString& message, wxString& uploadAddress,
                           wxString& fileId)
{
    // Stands for every failure below that has no better text; an unreachable service and a
    // readable answer replace it.
    message = "An error occurred. Please contact support with the log file";
    HttpTransfer transfer;
    if (transfer.Init() < 0) {
        wxLogError("curl initialize failed");
        return -1;
    }
    transfer.SetStopFlag(&m_stop);
    ReplyFile reply;
    if (!reply.IsOk())
        return -1;
    QMXSettings* settings = QMXSettings::Get();
    const FormFields fields = {
        {"a", "ar"},
        {"u", FormValue(settings->GetUsername())},
        {"p", FormValue(settings->GetPassword())},
        {"h", FormValue(HostName())},
        {"n", FormValue(upload.file.GetName())},
        {"t", FormValue(upload.tags)},
        {"du", std::to_string(upload.duration)},
        {"dt", FormValue(upload.timestamp)},
        {"uh", FormValue(upload.userHandle)},
        {"sz", std::to_string(size)},
        {"el", FormValue(upload.emailList)},
        {"m", FormValue(upload.message)},
        {"sc", std::to_string(upload.sc)},
        {"ty", std::to_string(upload.callType)},
        {"no", FormValue(upload.notes)},
    };
    wxLogMessage("sending add record request for file %s", upload.file.GetName());
    const int posted = transfer.PostForm(AjaxUrl(), fields, reply.Get());
    if (posted < 0) {
        if (posted == -2)
            message = kUnreachable;
        wxLogError("Curl post failed, rc %d", posted);
        return -1;
    }
    wxLogMessage("upload resonsse \n%s", reply.Text());
    const ServiceReply answer = ReadServiceReply(reply.Path());
    long code = 0;
    if (!answer.loaded) {
        wxLogMessage("could not load respose xml file");
        return -1;
    }
    if (answer.root != "VSR") {
        wxLogError("unknown root node %s", answer.root);
        return -1;
    }
    if (!answer.Code(code))
        return -1;
    // The outputs are filled for negative codes too, and their meaning depends on the code. On
    // success, message holds the form fields and the link is the upload address; on refusal,
    // message is text for the user and the link is where to read more. Upload treats them
    // accordingly.
    message = answer.message;
    uploadAddress = answer.link;
    fileId = answer.fileId;
    return int(code);
}

int QMXUploader::UploadFile(const UploadRequest& upload, wxString& message)
{
    // A single attempt, so that the caller gets the service's answer without the retry waits.
    return Upload(upload, message, 1);
}

// Works in three stages: settle the file, announce it, queue it. A result of 0 means the recording
// was queued or handed to the converter, not that it has been uploaded. It may block for several
// requests and their waits, so m_lock is taken only for the last stage.
int QMXUploader::Upload(const UploadRequest& given, wxString& message, int announceAttempts)
{
    UploadRequest upload = given;
    // A WAV whose conversion finished (and took the WAV away) before this
    // request: its MP3 is the file to send.
    wxFileName mp3 = upload.file;
    // For "call.wav" this looks for "call.mp3" in the same folder; it is used only when the WAV is
    // gone and the MP3 exists.
    mp3.SetExt("mp3");
    if (upload.file.GetExt() == "wav" && !upload.file.FileExists() && mp3.FileExists())
        upload.file = mp3;
    const wxString path = upload.file.GetFullPath();
    if (upload.file.GetExt() == "wav") {
        // The recorder queues a new recording under the MP3 setting itself:
        // the upload then waits for that conversion, without asking twice.
        const bool queued = m_converter && m_converter->IsQueued(MP3Converter::BaseName(upload.file));
        // A missing converter ends in this branch, so m_converter is not null in the code after
        // it.
        if (!queued && (!m_converter || m_converter->Convert(upload.file, false) < 0)) {
            if (upload.notify)
                notify::Get()->NotifyAlways("<font color='#ff0000'><b>Error:</b> MP3 conversion failed. Please check "
                                            "your recording parameters or try with default settings.</font>");
            wxLogError("mp3 conversion failed");
            return -1;
        }
        const wxString baseName = MP3Converter::BaseName(upload.file);
        if (m_converter->IsQueued(baseName)) {
            // The request now travels with the conversion. Nothing is announced yet, because the
            // announcement carries the size of the file to be sent.
            if (m_converter->SetPostUpload(baseName, upload) < 0) {
                wxLogError("SetPostUpload failed");
                return -1;
            }
            return 0;
        }
    }
    if (!upload.file.FileExists()) {
        wxLogError("file %s does not exist in QMXUploader::UploadFile", path);
        return -1;
    }
    wxString address, fileId;
    // Starts as a failure, so leaving the loop without an accepted announcement ends in the error
    // branch below.
    int code = -1;
    // A refused or failed announcement is tried again like a failed upload.
    for (int failures = 0; failures < announceAttempts; ++failures) {
        if (failures > 0) {
            wxLogMessage("add record request for %s failed (attempt %d of %d); trying again", upload.file.GetName(),
                         failures, announceAttempts);
            // With three attempts and the default delay, requests go out at once, after 5 seconds
            // and after 10 more. A stop during a wait leaves code negative from the last attempt.
            if (!WaitBeforeRetry(failures, m_stop))
                break;
        }
        // AddRecord leaves these untouched when the exchange fails. Without the clearing, a link
        // from an earlier refusal would be attached to a later, unrelated error.
        address.clear();
        fileId.clear();
        code = AddRecord(upload, upload.file.GetSize().GetValue(), message, address, fileId);
        if (code >= 0)
            break;
    }
    if (code < 0) {
        message = WithLink(message, address);
        if (upload.notify)
            notify::Get()->NotifyMessage(message);
        SetStatusText("Upload failed.", wxString());
        wxLogError("AddRecord failed with error %s", message);
        return -1;
    }
    // The entry starts with no failures: attempts spent on the announcement do not count against
    // those of the upload.
    UploadEntry entry;
    entry.recordId = upload.recordId;
    entry.file = upload.file;
    entry.fileId = fileId;
    entry.uploadAddress = address;
    entry.uploadAddress.Replace("\\", "");
    entry.uploadFields = message;
    // The service separates the fields by commas, while ParseFormFields is given them joined by
    // ampersands: "a=1,b=2" becomes "a=1&b=2".
    entry.uploadFields.Replace(",", "&");
    entry.uploadFields.Replace("\\", "");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A record is queued at most once. For a repeated request the waiting entry stays as it
        // is, and the queue's head is started if no thread is running.
        const bool queued = std::any_of(m_queue.begin(), m_queue.end(),
                                        [&](const UploadEntry& e) { return e.recordId == entry.recordId; });
        if (queued) {
            if (!m_thread)
                StartThreadLocked(m_queue.front());
            return 0;
        }
        m_queue.push_back(entry);
        m_batchSize = int(m_queue.size());
        if (!m_thread) {
            // From idle the position goes from 0 to 1, so a single recording is reported as "1 of
            // 1".
            ++m_position;
            StartThreadLocked(entry);
        }
    }
    // Notifications are sent after the lock is released, so the front end is not called while the
    // queue is blocked.
    if (upload.notify)
        notify::Get()->NotifyQueuedForUpload(upload.file.GetName());
    return 0;
}

int QMXUploader::UploadStoredRecord(long recordId, const UploadRequest& given, wxString& message)
{
    UploadRequest upload = given;
    // The database is asked first; if the record cannot be read, no request goes to the service.
    // Working on a copy leaves the caller's request as it was.
    if (m_db.GetUploadRequest(recordId, upload) < 0 || UploadFile(upload, message) < 0) {
        wxLogError("UploadFile failed");
        return -1;
    }
    return 0;
}

// The caller must hold m_lock; the mutex is not recursive, so it is not taken again here.
void QMXUploader::StartThreadLocked(const UploadEntry& entry)
{
    // One upload at a time: the announcing thread may have started one
    // while the GUI thread was still ending the last (its thread taken,
    // its entry not yet off the queue). A running thread is never replaced.
    if (m_stop.load() || m_thread)
        return;
    auto thread = std::make_unique<UploadThread>(*this, entry, m_position, m_batchSize, m_gate, m_stop);
    // When the thread cannot run, m_thread stays null and the entry remains in the queue.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("could not run the upload thread");
        return;
    }
    // The thread may already have posted its event, but the handler's TakeThread needs the lock
    // held by the caller, so it cannot look for the thread before it is stored here.
    m_thread = std::move(thread);
}

std::unique_ptr<UploadThread> QMXUploader::TakeThread()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The move leaves m_thread null, so a second call returns null. Callers Wait on the result
    // without the lock, which keeps other threads from being blocked by the join.
    return std::move(m_thread);
}

bool QMXUploader::IsUploading() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Stays true until a handler has taken the thread, so the wait before a retry counts as
    // uploading too.
    return m_thread != nullptr;
}

bool QMXUploader::IsPaused() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paused;
}

void QMXUploader::Pause()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Does nothing when no upload runs or one is already paused. The flag and the gate change
        // together under the lock, so they cannot disagree.
        if (!m_thread || m_paused)
            return;
        m_paused = true;
        m_gate.Pause();
    }
    notify::Get()->SetStatusTooltip("Upload paused...");
    SetStatusText("Upload paused...", wxString());
    wxLogMessage("upload thread paused");
}

void QMXUploader::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_thread || !m_paused)
            return;
        m_paused = false;
        m_gate.Resume();
    }
    notify::Get()->SetStatusTooltip("Upload in progress...");
    wxLogMessage("upload thread resumed");
}

void QMXUploader::TogglePause()
{
    if (IsPaused())
        Resume();
    else
        Pause();
}

void QMXUploader::OnUploadComplete(wxThreadEvent& event)
{
    // The event is the last thing the thread does, so this join is short.
    if (std::unique_ptr<UploadThread> thread = TakeThread())
        thread->Wait();
    const long recordId = event.GetExtraLong();
    int position = 0, batchSize = 0;
    UploadEntry done;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Read before the increment below: with two recordings queued, the first completion
        // reports "1 of 2" and the second "2 of 2".
        position = m_position;
        batchSize = m_batchSize;
        for (auto entry = m_queue.begin(); entry != m_queue.end(); ++entry) {
            if (entry->recordId == recordId) {
                // The entry is copied before it is erased, because its file id is needed for the
                // database call, which is made after the lock is released.
                done = *entry;
                found = true;
                m_queue.erase(entry);
                ++m_position;
                break;
            }
        }
    }
    notify::Get()->ShowMessage(event.GetString(), "Upload complete...");
    SetStatusText(wxString::Format("Upload complete. %d of %d.", position, batchSize), wxString());
    if (found) {
        m_db.SetUploaded(recordId, done.fileId);
        wxLogMessage("upload completed for file %s, response %s", done.file.GetName(), event.GetString());
    }
    StartNextOrIdle();
}

void QMXUploader::OnUploadFailed(wxThreadEvent& event)
{
    wxLogMessage("Upload failed");
    if (std::unique_ptr<UploadThread> thread = TakeThread())
        thread->Wait();
    const long recordId = event.GetExtraLong();
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto entry = m_queue.begin(); entry != m_queue.end(); ++entry) {
            // The failure count rises only for the matching record. After failures 1 and 2 the
            // entry keeps its place and is tried again; the third reaches kMaxAttempts and removes
            // it.
            if (entry->recordId == recordId && ++entry->failures >= kMaxAttempts) {
                m_queue.erase(entry);
                dropped = true;
                break;
            }
        }
    }
    // The user is told when the entry is given up; earlier failures are just logged.
    if (dropped) {
        notify::Get()->NotifyMessage(event.GetString());
        SetStatusText("Upload failed.", wxString());
    }
    StartNextOrIdle();
}

// After an upload ended: the queue's first entry next, or idle.
void QMXUploader::StartNextOrIdle()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty()) {
        m_position = 0;
        m_batchSize = 0;
        // Once idle, the pause is lifted and the gate opened, so that a recording queued later
        // does not start out held.
        m_paused = false;
        m_gate.Resume();
        return;
    }
    // A pause (the user's, or a call's) holds the next upload too.
    m_batchSize = std::max(m_batchSize, int(m_queue.size()));
    // The head is the entry that just failed, if it has attempts left, or else the next in order
    // of arrival.
    StartThreadLocked(m_queue.front());
}
