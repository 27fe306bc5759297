#pragma once
// QMXUploader: the recordings' way to the user's account on the online
// service. Association (Associate) sends the account and the password's
// digest; an upload first announces the recording (AddRecord: the service
// answers with an upload address, form fields and a file id), then an
// UploadThread posts the MP3 there, one at a time, in arrival order. A WAV
// is converted first (the converter hands the MP3 back). An upload that
// fails is tried again from the head of the queue, three times at most.
// Pause holds the running upload where it is (not a byte is sent) until
// Resume.
//
// Threads:
//   - UploadFile, AddRecord, Associate: any thread (the local web API's,
//     the GUI thread for a new recording and the converter's hand-over).
//   - Pause, Resume, TogglePause, IsUploading, IsPaused, the events'
//     handlers and the destructor: the GUI thread (the handlers may be run
//     by a test's thread that plays it).
//   - The UploadThread works on its own copy of its entry and posts one
//     event at its end.
// m_lock guards m_queue, m_thread, m_position, m_batchSize, m_paused,
// m_announcements, m_announcer and m_announcerDone; no call into the database, the
// converter or the network is made while it is held.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/filename.h>

#include "service/http_transfer.h"
#include "storage/upload_request.h"

class AnnounceThread;
class MP3Converter;
class QMXDB;
class UploadThread;

// Posted by the UploadThread: the integer is the record id, the string the
// text for the user.
wxDECLARE_EVENT(EVT_UPLOAD_COMPLETE, wxThreadEvent);
wxDECLARE_EVENT(EVT_UPLOAD_FAILED, wxThreadEvent);

// One announced recording waiting for its upload.
struct UploadEntry {
    long recordId = 0;
    wxFileName file;
    wxString fileId;
    wxString uploadAddress;
    wxString uploadFields;  // "a=1&b=2"
    int failures = 0;
};

class QMXUploader : public wxEvtHandler {
public:
    static constexpr int kMaxAttempts = 3;

    // The wait before an entry's next attempt is this many seconds times
    // the attempts it has failed, so that a service that is briefly away
    // (restarted, a network that comes back) is not used up in a second.
    // Process-wide; the tests shorten it.
    static void SetRetryDelay(int seconds);

    // db must outlive the uploader; converter may be null (a WAV then
    // cannot be uploaded).
    QMXUploader(QMXDB& db, MP3Converter* converter);
    // Stops a running upload (its transfer ends) and waits for it; queued
    // entries are dropped.
    ~QMXUploader() override;
    QMXUploader(const QMXUploader&) = delete;
    // Ends every transfer under way, an association asked for by the web
    // API's thread among them, and lets no new one start: the program is
    // ending and must not wait for a slow service. Any thread.
    void StopTransfers();
    QMXUploader& operator=(const QMXUploader&) = delete;

    int Init() { return 0; }

    // Association: the server's result code, or -1 when the exchange
    // failed; message receives the text for the user.
    int Associate(const wxString& user, const wxString& digest, wxString& message);
    // Associate, and on success stores the account (user, digest, the
    // auto-upload choice). 0, or -1.
    int AssociateMachine(const wxString& user, const wxString& digest, bool autoUpload, wxString& message);

    // Queues a recording for upload (a WAV is converted first). 0 when
    // queued or handed to the converter, -1 otherwise (message says why).
    // It asks the service first, so it may take as long as a request.
    int UploadFile(const UploadRequest& upload, wxString& message);
    // UploadFile on a thread of the uploader's own, for callers that must
    // not wait for the service (the GUI thread's: a new recording, an MP3
    // made for an upload). An announcement the service refuses or that
    // fails is tried again like a failed upload (kMaxAttempts, the same
    // waits); the front end's UploadFile answers after one, with the
    // service's message, and the user asks again. Failures are logged and,
    // with notify, shown.
    void UploadFileLater(const UploadRequest& upload);
    // The record's upload, as the browser front end asks for it. -1 (and
    // "UploadFile failed" logged) when it cannot be queued.
    int UploadStoredRecord(long recordId, const UploadRequest& given, wxString& message);
    // The add-record request: the server's code, or -1 when the exchange
    // failed.
    int AddRecord(const UploadRequest& upload, uint64_t size, wxString& message, wxString& uploadAddress,
                  wxString& fileId);

    bool IsUploading() const;
    bool IsPaused() const;
    void Pause();
    void Resume();
    void TogglePause();

    void OnUploadComplete(wxThreadEvent& event);
    void OnUploadFailed(wxThreadEvent& event);

private:
    friend class AnnounceThread;
    // UploadFile with up to announceAttempts add-record requests.
    int Upload(const UploadRequest& upload, wxString& message, int announceAttempts);
    // The next upload to announce for UploadFileLater, or false when none
    // is left (the announcer then ends).
    bool NextAnnouncement(UploadRequest& upload);
    void StartThreadLocked(const UploadEntry& entry);
    std::unique_ptr<UploadThread> TakeThread();
    void StartNextOrIdle();

    QMXDB& m_db;
    MP3Converter* m_converter;
    mutable std::mutex m_lock;
    std::list<UploadEntry> m_queue;
    std::unique_ptr<UploadThread> m_thread;
    std::list<UploadRequest> m_announcements;
    std::unique_ptr<AnnounceThread> m_announcer;
    bool m_announcerDone = false;  // m_announcer has taken its last request
    int m_position = 0;
    int m_batchSize = 0;
    bool m_paused = false;
    PauseGate m_gate;
    std::atomic<bool> m_stop{false};
};

// Whether a file id from the service may name the uploaded file: not
// empty, no path separator, no "..", no control character.
bool IsSafeFileId(const wxString& fileId);
