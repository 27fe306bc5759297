#pragma once
// HttpTransfer: one request to the online service over one libcurl easy
// handle, on the caller's thread. Four shapes: a multipart POST of fields
// (PostForm), the same with the recording as a file part (UploadRecord), a
// GET (GetFile), and the crash report (PostCrashDump). Reply bodies go into
// a file the caller owns.
//
// A request fails (-1) when libcurl fails, when the server answers with an
// HTTP status of 300 or more (form posts and uploads follow no redirect: a
// redirected upload would otherwise be sent elsewhere, or turned into a GET
// that uploads nothing yet looks done), when no connection is made within
// the connect time, and when no byte moves either way for the stall time (a
// stalled server ends the request instead of holding its thread). A form
// post also fails past the request time as a whole, and when its reply is
// larger than the reply limit (the service's replies are small XML texts).
// Only http and https addresses are used, for the request and for any
// redirect a download follows. PostForm and GetFile give -2 when the host
// cannot be resolved or reached. TLS peer and host verification stay on.
//
// Threads: an object belongs to the thread that made it. The pause gate
// and the stop flag it may be given are shared with the thread that pauses
// or stops it.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "service/service_reply.h"

typedef void CURL;

// A form's fields, in order: each becomes one part named by the first text,
// whose content is the second (UTF-8), whatever characters it holds.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// A text as a form part carries it: its UTF-8 bytes.
std::string FormValue(const wxString& text);

// "a=1&b=2" as fields (a value may not hold "&"; what follows the first "="
// is the value).
FormFields ParseFormFields(const wxString& text);
// The fields as "a=1&b=2" text, for the log; fields named in hidden are
// left out.
wxString FormFieldsText(const FormFields& fields, const std::vector<std::string>& hidden = {});

// Holds a transfer while it is paused: the transfer waits in its progress
// callback, so not a byte is sent, and goes on where it was when resumed.
class PauseGate {
public:
    void Pause();
    void Resume();
    bool IsPaused() const;
    // Waits while paused, until resumed or stop is set (then false).
    bool WaitWhilePaused(const std::atomic<bool>& stop);
    // Wakes the waiters so that they look at their stop flag.
    void Wake();

private:
    mutable std::mutex m_lock;  // guards m_paused
    std::condition_variable m_changed;
    bool m_paused = false;
};

struct TransferLimits {
    long connectSeconds = 30;
    long stallSeconds = 60;
    long requestSeconds = 30;  // a form post as a whole
    long replyBytes = long(kMaxReplyBytes);  // a form post's or an upload's reply
};

class HttpTransfer {
public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // The limits every later transfer uses (the tests shorten them).
    static void SetLimits(const TransferLimits& limits);
    static TransferLimits Limits();

    int Init();
    int PostForm(const wxString& url, const FormFields& fields, FILE* reply);
    // The file goes as the part "file" named partFileName ("audio/mpeg").
    int UploadRecord(const wxString& url, const wxString& filePath, const wxString& partFileName,
                     const FormFields& fields, FILE* reply);
    // replyLimit: the most bytes the reply may have (0: no limit).
    int GetFile(const wxString& url, FILE* reply, bool withProgress, long replyLimit = 0);
    // A short GET (the version check): like a form post, the whole exchange
    // within the request deadline and the reply within the reply cap.
    int GetReply(const wxString& url, FILE* reply);
    int PostCrashDump(const wxString& url, const wxString& archivePath);

    // The upload's place in its batch, for the progress text.
    void SetBatch(int position, int size) { m_position = position; m_batchSize = size; }
    // A gate that pauses the transfer, and a flag that ends it (-1).
    void SetPauseGate(PauseGate* gate) { m_gate = gate; }
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    // libcurl's progress callback: posts the progress texts, waits while
    // paused, and ends a stalled or stopped transfer.
    int OnTransferProgress(long long downloadTotal, long long downloaded, long long uploadTotal,
                           long long uploaded);
    // libcurl's write callback for a reply with a size limit: bytes taken.
    size_t OnReplyBytes(const char* data, size_t size);

private:
    bool SetCommon(const wxString& url, bool userAgent);
    bool SetProgress();
    // The reply goes to file, at most limit bytes of it (0: no limit).
    bool SetReply(FILE* file, long limit);
    int Perform(bool distinguishUnreachable);

    CURL* m_curl = nullptr;
    int m_position = 0;
    int m_batchSize = 0;
    PauseGate* m_gate = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_postProgress = false;
    int m_lastPercent = -1;
    long long m_lastMoved = -1;
    double m_lastMoveTime = 0;
    FILE* m_reply = nullptr;
    long m_replyLimit = 0;
    long m_replyBytes = 0;  // the reply's bytes so far, all of them counted
};
