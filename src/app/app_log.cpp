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

void LineLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (!IsWritten(level))
        return;
    wxString line = FormatLogLine(level, msg, info.timestamp) + "\n";
    const wxScopedCharBuffer utf8 = line.utf8_str();
    std::lock_guard<std::mutex> lock(m_writeLock);
    fwrite(utf8.data(), 1, utf8.length(), m_stream);
    fflush(m_stream);
}

void AppLog::InstallStandardError()
{
    PrepareForThreads();
    InstallTarget(stderr);
}

void AppLog::PrepareForThreads()
{
    wxLog::GetComponentLevel(wxString());
    wxLog::FlushActive();
    // The per-thread logging state is registered under a lock the toolkit
    // makes on the first thread that asks for it.
    std::thread([] { wxLog::IsEnabled(); }).join();
}

void AppLog::InstallTarget(FILE* stream)
{
    delete wxLog::SetActiveTarget(new LineLog(stream));
}

void AppLog::CloseFile()
{
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
}

void AppLog::Open(bool enable, const wxString& dataFolder)
{
    platform::MakePrivateFolder(dataFolder);
    m_fileName = wxFileName(dataFolder, product::kLogFileName);
    const wxString path = m_fileName.GetFullPath();
    const wxULongLong size = wxFileExists(path) ? wxFileName::GetSize(path) : wxULongLong(0);

    if (enable) {
        // Lines still buffered from other threads belong to the old stream.
        wxLog::FlushActive();
        InstallTarget(stderr);
        CloseFile();
        const char* mode = size > wxULongLong(kMaxSize) ? "w" : "a";
        m_file = fopen(path.fn_str(), mode);
        if (!m_file)
            wxLogDebug("could not open log file");
    } else if (m_file) {
        wxLog::FlushActive();
        InstallTarget(stderr);
        CloseFile();
    }
    InstallTarget(m_file ? m_file : stderr);
}

void AppLog::Close()
{
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(nullptr);
    CloseFile();
}
