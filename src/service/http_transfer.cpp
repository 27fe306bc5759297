/*
 * Carries out HTTP requests on a libcurl easy handle and reduces their outcome to 0, -1 or -2.
 * Init has to succeed first; the stop flag, pause gate and batch place also belong before the
 * request. A request builds its form if it has one, sets its options through SetCommon and
 * SetReply, then blocks in Perform. Meanwhile libcurl calls back into the same object:
 * OnReplyBytes counts and stores the reply, and OnTransferProgress handles stop, pause, stall and
 * progress texts. Perform reads the reply count afterwards to tell an oversized reply from other
 * write errors.
 */
#include "service/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "app/product.h"

namespace {

std::mutex g_limitsLock;  // guards g_limits
TransferLimits g_limits;

double Now()
{
    // A steady clock, so that setting the system time neither causes nor hides a stall.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int ProgressCallback(void* transfer, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded)
{
    // The pointer is the object SetProgress registered. A result other than 0 makes libcurl abort
    // the transfer.
    return static_cast<HttpTransfer*>(transfer)->OnTransferProgress(downloadTotal, downloaded, uploadTotal,
                                                                    uploaded);
}

// A multipart form: released with the object, on every path.
class Form {
public:
    explicit Form(CURL* curl) : m_mime(curl_mime_init(curl)) {}
    ~Form() { curl_mime_free(m_mime); }
    // A copy would free the same mime handle a second time.
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    curl_mime* Get() const { return m_mime; }

    bool AddField(const std::string& name, const std::string& value)
    {
        curl_mimepart* part = curl_mime_addpart(m_mime);
        return part && curl_mime_name(part, name.c_str()) == CURLE_OK
            && curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
    }
    bool AddFile(const std::string& name, const wxString& path, const wxString& fileName, const char* type)
    {
        // The order matters: curl_mime_filedata also sets the part's file name from the path, and
        // curl_mime_filename then replaces it. The file's content is read during the transfer, so
        // the file has to stay until Perform returns.
        curl_mimepart* part = curl_mime_addpart(m_mime);
        return part && curl_mime_name(part, name.c_str()) == CURLE_OK
            && curl_mime_filedata(part, std::string(path.fn_str()).c_str()) == CURLE_OK
            && curl_mime_filename(part, FormValue(fileName).c_str()) == CURLE_OK
            && curl_mime_type(part, type) == CURLE_OK;
    }
    bool AddFields(const FormFields& fields)
    {
        for (const auto& [name, value] : fields)
            if (!AddField(name, value))
                return false;
        return true;
    }

private:
    curl_mime* m_mime;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* transfer)
{
    return static_cast<HttpTransfer*>(transfer)->OnReplyBytes(data, size * count);
}

// The address's scheme, lower case; empty when it has none.
wxString Scheme(const wxString& url)
{
    const int colon = url.Find(':');
    return colon > 0 ? url.Left(size_t(colon)).Lower() : wxString();
}

bool Check(CURLcode code, const char* message)
{
    if (code == CURLE_OK)
        return true;
    // The message is itself the format and needs exactly one %s, for libcurl's error text.
    wxLogError(message, curl_easy_strerror(code));
    return false;
}

}  // namespace

std::string FormValue(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

FormFields ParseFormFields(const wxString& text)
{
    FormFields fields;
    // wxTOKEN_STRTOK skips empty tokens, so "a=1&&b=2" gives two fields.
    wxStringTokenizer pairs(text, "&", wxTOKEN_STRTOK);
    while (pairs.HasMoreTokens()) {
        const wxString pair = pairs.GetNextToken();
        // "b=2=3" becomes "b" with "2=3"; a pair without "=" becomes a name with an empty value.
        // Nothing is percent-decoded.
        fields.emplace_back(FormValue(pair.BeforeFirst('=')), FormValue(pair.AfterFirst('=')));
    }
    return fields;
}

wxString FormFieldsText(const FormFields& fields, const std::vector<std::string>& hidden)
{
    wxString text;
    for (const auto& [name, value] : fields) {
        if (std::find(hidden.begin(), hidden.end(), name) != hidden.end())
            continue;
        // The separator depends on the text so far and not on the position, so a hidden first
        // field leaves no leading "&".
        text += (text.empty() ? "" : "&") + wxString::FromUTF8(name) + "=" + wxString::FromUTF8(value);
    }
    return text;
}

void PauseGate::Pause()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused = true;
}

void PauseGate::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paused = false;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    m_changed.notify_all();
}

bool PauseGate::IsPaused() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paused;
}

bool PauseGate::WaitWhilePaused(const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The stop flag is not guarded by m_lock, and setting it wakes nobody: whoever sets it has to
    // call Wake afterwards.
    m_changed.wait(lock, [&] { return !m_paused || stop.load(); });
    return !stop.load();
}

// Taking the lock for a moment closes a gap: a waiter that has just seen the stop flag unset, but
// does not sleep yet, still holds it. The notification therefore comes after that waiter is
// asleep, and is not lost.
void PauseGate::Wake()
{
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_changed.notify_all();
}

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer()
{
    // Null when Init was not called or failed.
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

void HttpTransfer::SetLimits(const TransferLimits& limits)
{
    std::lock_guard<std::mutex> lock(g_limitsLock);
    g_limits = limits;
}

TransferLimits HttpTransfer::Limits()
{
    // Returned as a copy, so the caller reads a consistent set without holding the lock.
    std::lock_guard<std::mutex> lock(g_limitsLock);
    return g_limits;
}

int HttpTransfer::Init()
{
    m_curl = curl_easy_init();
    if (!m_curl) {
        wxLogError("curl_easy_init failed");
        return -1;
    }
    return 0;
}

// The user agent (when asked), the limits, the progress callback that
// watches for stalls, pauses and stops, and the URL.
bool HttpTransfer::SetCommon(const wxString& url, bool userAgent)
{
    // An address from the service could name a local file or another
    // protocol's server: only the web's two are spoken.
    const wxString scheme = Scheme(url);
    if (scheme != "http" && scheme != "https") {
        wxLogError("address refused: scheme \"%s\" is not http or https", scheme);
        return false;
    }
    // The check above sees only the first address; these options hold libcurl itself, and the
    // redirects it follows, to the same two protocols.
    if (!Check(curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https"),
               "curl_easy_setopt for CURLOPT_PROTOCOLS_STR failed, error %s")
        || !Check(curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
                  "curl_easy_setopt for CURLOPT_REDIR_PROTOCOLS_STR failed, error %s"))
        return false;
    const TransferLimits limits = Limits();
    if (userAgent) {
        // Asked once: the toolkit runs a program to learn the system.
        static const std::string agent =
            FormValue(wxString("Tarnel/") + product::kVersion + " " + wxGetOsDescription());
        if (!Check(curl_easy_setopt(m_curl, CURLOPT_USERAGENT, agent.c_str()),
                   "curl_easy_setopt for CURLOPT_USERAGENT failed, error %s"))
            return false;
    }
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // transfers run on several threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    // The temporary string may go right after the call, as libcurl copies string options.
    return SetProgress()
        && Check(curl_easy_setopt(m_curl, CURLOPT_URL, FormValue(url).c_str()), "curl_easy_setopt for CURLOPT_URL, error %s");
}

bool HttpTransfer::SetProgress()
{
    // Progress is off by default in libcurl. Without this the callback would not run, and stop,
    // pause and stall detection would have no effect.
    return Check(curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L),
                 "curl_easy_setopt for CURLOPT_NOPROGRESS failed, error %s")
        && Check(curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback),
                 "curl_easy_setopt for CURLOPT_PROGRESSFUNCTION failed, error %s")
        && Check(curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this),
                 "curl_easy_setopt for CURLOPT_PROGRESSDATA failed, error %s");
}

bool HttpTransfer::SetReply(FILE* file, long limit)
{
    m_reply = file;
    m_replyLimit = limit;
    // Starts from zero for each request, as the limit applies to one reply.
    m_replyBytes = 0;
    return Check(curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &WriteCallback),
                 "curl_easy_setopt for CURLOPT_WRITEFUNCTION failed, error %s")
        && Check(curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this),
                 "curl_easy_setopt for CURLOPT_WRITEDATA failed, error %s");
}

size_t HttpTransfer::OnReplyBytes(const char* data, size_t size)
{
    m_replyBytes += long(size);
    // With a limit of 100, a first piece of 60 bytes is stored; a second of 60 makes 120 and is
    // refused whole. The file then keeps the first 60, so its content counts only when the request
    // gives 0.
    if (m_replyLimit > 0 && m_replyBytes > m_replyLimit)
        return 0;  // ends the transfer (a write error)
    // Without a file the bytes are reported as taken, which drops them. A short fwrite returns
    // less than size and ends the transfer as a write error.
    return m_reply ? fwrite(data, 1, size, m_reply) : size;
}

int HttpTransfer::Perform(bool distinguishUnreachable)
{
    // No byte count equals -1, so the first progress call always records a move and starts the
    // stall time afresh.
    m_lastMoved = -1;
    m_lastMoveTime = Now();
    const CURLcode result = curl_easy_perform(m_curl);
    // A full disk gives the same libcurl error; only the count beyond the limit shows that the
    // reply was too large.
    if (result == CURLE_WRITE_ERROR && m_replyLimit > 0 && m_replyBytes > m_replyLimit) {
        // libcurl reports -1 when the server gave no length.
        curl_off_t announced = -1;
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        wxLogError("the reply is larger than %ld bytes (%s): refused", m_replyLimit,
                   announced >= 0 ? wxString::Format("%lld announced", (long long)announced)
                                  : wxString("length not announced"));
        return -1;
    }
    if (result != CURLE_OK) {
        wxLogError("curl_easy_perform, error %s", curl_easy_strerror(result));
        const bool unreachable = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT;
        return distinguishUnreachable && unreachable ? -2 : -1;
    }
    // libcurl counts an HTTP error answer as a successful transfer, so the status has to be
    // checked separately. By then the body of that answer may already be in the reply file.
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        wxLogError("the server answered with HTTP status %ld", status);
        return -1;
    }
    if (status >= 300) {
        wxLogError("the server answered with HTTP status %ld, a redirect that is not followed", status);
        return -1;
    }
    return 0;
}

int HttpTransfer::PostForm(const wxString& url, const FormFields& fields, FILE* reply)
{
    // The handle only refers to the form, so the form has to live until Perform has returned.
    Form form(m_curl);
    if (!form.AddFields(fields)) {
        wxLogError("curl_formadd error");
        return -1;
    }
    const TransferLimits limits = Limits();
    if (!SetCommon(url, true)
        || !Check(curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, form.Get()), "curl_easy_setopt for CURLOPT_HTTPPOST, error %s")
        || !Check(curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, limits.requestSeconds),
                  "curl_easy_setopt for CURLOPT_TIMEOUT failed, error %s")
        || !SetReply(reply, limits.replyBytes))
        return -1;
    return Perform(true);
}

int HttpTransfer::UploadRecord(const wxString& url, const wxString& filePath, const wxString& partFileName,
                               const FormFields& fields, FILE* reply)
{
    Form form(m_curl);
    if (!form.AddFields(fields) || !form.AddFile("file", filePath, partFileName, "audio/mpeg")) {
        wxLogError("curl_formadd error");
        return -1;
    }
    // No total time is set here, since a long recording may take long to send; the stall check
    // ends an upload that stops moving.
    m_postProgress = true;
    if (!SetCommon(url, true)
        || !Check(curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, form.Get()), "curl_easy_setopt for CURLOPT_HTTPPOST, error %s")
        || !SetReply(reply, Limits().replyBytes))
        return -1;
    return Perform(false);
}

int HttpTransfer::GetFile(const wxString& url, FILE* reply, bool withProgress, long replyLimit)
{
    m_postProgress = withProgress;
    if (!SetCommon(url, true)
        || !SetReply(reply, replyLimit)
        || !Check(curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L),
                  "curl_easy_setopt for CURLOPT_FOLLOWLOCATION failed, error %s"))
        return -1;
    return Perform(true);
}

int HttpTransfer::GetReply(const wxString& url, FILE* reply)
{
    const TransferLimits limits = Limits();
    // Options stay on the handle, so the time set here applies to the request GetFile makes.
    if (!Check(curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, limits.requestSeconds),
               "curl_easy_setopt for CURLOPT_TIMEOUT failed, error %s"))
        return -1;
    return GetFile(url, reply, false, limits.replyBytes);
}

int HttpTransfer::PostCrashDump(const wxString& url, const wxString& archivePath)
{
    Form form(m_curl);
    if (!form.AddFile("crashdump", archivePath, wxFileNameFromPath(archivePath), "application/zip")
        || !form.AddField("v", product::kVersion)) {
        wxLogError("curl_formadd error");
        return -1;
    }
    // The reply is not used: it is read and dropped rather than written to
    // the standard output, which a program started from the desktop may
    // not have.
    if (!SetCommon(url, false)
        || !Check(curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, form.Get()), "curl_easy_setopt for CURLOPT_HTTPPOST, error %s")
        || !SetReply(nullptr, Limits().replyBytes))
        return -1;
    // An unreachable host is not told apart here: the result is 0 or -1.
    return Perform(false);
}

int HttpTransfer::OnTransferProgress(long long downloadTotal, long long downloaded, long long uploadTotal,
                                     long long uploaded)
{
    // Looked at first, so a stop also ends a transfer that is paused.
    if (m_stop && m_stop->load())
        return 1;
    // WaitWhilePaused needs a flag; with this one, a transfer without a stop flag waits until it
    // is resumed.
    static const std::atomic<bool> kNeverStopped{false};
    if (m_gate && m_gate->IsPaused()) {
        if (!m_gate->WaitWhilePaused(m_stop ? *m_stop : kNeverStopped))
            return 1;
        m_lastMoveTime = Now();  // the time paused is no stall
    }
    // A transfer in which no byte moves for the stall time ends.
    const long long moved = downloaded + uploaded;
    if (moved != m_lastMoved) {
        m_lastMoved = moved;
        m_lastMoveTime = Now();
    } else if (Now() - m_lastMoveTime > double(Limits().stallSeconds)) {
        wxLogError("no data moved for %ld seconds: the transfer is given up", Limits().stallSeconds);
        return 1;
    }
    if (!m_postProgress)
        return 0;
    // A total is 0 while it is unknown or nothing goes that way; the test also prevents a division
    // by zero.
    if (downloadTotal > 0) {
        // Multiplied before dividing to keep the fraction: 150 of 400 bytes gives 37, where
        // dividing first would give 0.
        const int percent = int(downloaded * 100 / downloadTotal);
        if (percent != m_lastPercent)
            appcmd::Post(CMD_SET_TRAY_TOOLTIP, wxString::Format("Download in progress... %d%%", percent));
        m_lastPercent = percent;
    } else if (uploadTotal > 0) {
        const int percent = int(uploaded * 100 / uploadTotal);
        // libcurl calls far more often than the number changes, so a text is posted only for a new
        // percentage. The initial -1 lets 0% through.
        if (percent != m_lastPercent) {
            const wxString text =
                wxString::Format("Upload in progress... %d%%, %d of %d", percent, m_position, m_batchSize);
            appcmd::Post(CMD_SET_TRAY_TOOLTIP, text);
            SetStatusText(text, wxString());
        }
        m_lastPercent = percent;
    }
    return 0;
}
