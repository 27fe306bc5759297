#include "app/app_log.h"

#include <thread>

#include <wx/filefn.h>

#include "platform/private_folder.h"
#include "app/product.h"
#include "app/text_safety.h"

namespace {

wxString LevelPrefix(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError:
    case wxLOG_Error:
        return "Error: ";
    case wxLOG_Warning:
        return "Warning: ";
    default:
        return wxString();
    }
}

bool IsWritten(wxLogLevel level)
{
    return level <= wxLOG_Status;
}

}  // namespace

wxString FormatLogLine(wxLogLevel level, const wxString& text, time_t when)
{
    struct tm local;
    localtime_r(&when, &local);
    char stamp[64];
    if (strftime(stamp, sizeof stamp, "%X", &local) == 0)
        stamp[0] = '\0';
    // A text from outside must not split the line or hide what it says.
    return wxString(stamp, wxConvLibc) + ": " + LevelPrefix(level) + textsafety::EscapeUnsafe(text);
}

LineLog::LineLog(FILE* file, const wxString& path, long maxSize)
    : m_stream(file), m_path(path.Clone()), m_maxSize(maxSize)
{
    if (fseek(m_stream, 0, SEEK_END) == 0)
        m_written = ftell(m_stream);
}

LineLog::~LineLog()
{
    if (!m_path.empty() && m_stream != stderr)
        fclose(m_stream);
}

void LineLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (!IsWritten(level))
        return;
    wxString line = FormatLogLine(level, msg, info.timestamp) + "\n";
    const wxScopedCharBuffer utf8 = line.utf8_str();
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (!m_path.empty() && m_written > m_maxSize)
        RollOver();
    fwrite(utf8.data(), 1, utf8.length(), m_stream);
    fflush(m_stream);
    m_written += long(utf8.length());
}

// Under m_writeLock. A new file that cannot be made leaves the lines on
// standard error.
void LineLog::RollOver()
{
    if (m_stream == stderr)
        return;
    fclose(m_stream);
    const wxString old = m_path + ".old";
    rename(m_path.fn_str(), old.fn_str());
    m_stream = fopen(m_path.fn_str(), "w");
    if (!m_stream)
        m_stream = stderr;
    m_written = 0;
}

void AppLog::InstallStandardError()
{
    PrepareForThreads();
    InstallTarget(new LineLog(stderr));
}

void AppLog::PrepareForThreads()
{
    wxLog::GetComponentLevel(wxString());
    wxLog::FlushActive();
    // The per-thread logging state is registered under a lock the toolkit
    // makes on the first thread that asks for it.
    std::thread([] { wxLog::IsEnabled(); }).join();
}

void AppLog::InstallTarget(wxLog* target)
{
    delete wxLog::SetActiveTarget(target);
}

void AppLog::Open(bool enable, const wxString& dataFolder)
{
    platform::MakePrivateFolder(dataFolder);
    m_fileName = wxFileName(dataFolder, product::kLogFileName);
    const wxString path = m_fileName.GetFullPath();
    const wxULongLong size = wxFileExists(path) ? wxFileName::GetSize(path) : wxULongLong(0);

    // Lines still buffered from other threads belong to the old target,
    // which closes its file as it goes.
    wxLog::FlushActive();
    InstallTarget(new LineLog(stderr));
    m_fileOpen = false;
    if (!enable)
        return;
    const char* mode = size > wxULongLong(kMaxSize) ? "w" : "a";
    FILE* file = fopen(path.fn_str(), mode);
    if (!file) {
        wxLogDebug("could not open log file");
        return;
    }
    InstallTarget(new LineLog(file, path, kMaxSize));
    m_fileOpen = true;
}

void AppLog::Close()
{
    wxLog::FlushActive();
    InstallTarget(nullptr);
    m_fileOpen = false;
}
