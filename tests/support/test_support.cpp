/*
 * Gives tests a controlled environment: private folders, known time settings, captured log lines
 * and small file systems. Most of the classes change process-wide state in the constructor and put
 * it back in the destructor, so they are meant to be scoped objects that end in reverse order of
 * creation. The waiting helpers poll a condition every 5 ms until a deadline.
 */
#include "support/test_support.h"

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

namespace testsupport {

UtcCLocale::UtcCLocale()
{
    const char* tz = std::getenv("TZ");
    m_savedTz = tz ? tz : "";
    // Kept apart from the text, because an empty TZ and an unset TZ are different states to
    // restore.
    m_hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library keeps the zone it has read; tzset makes it take up the new TZ.
    tzset();
    // The returned text may be overwritten by the next setlocale call, so it is copied before the
    // locale changes.
    m_savedLocale = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
}

UtcCLocale::~UtcCLocale()
{
    std::setlocale(LC_TIME, m_savedLocale.c_str());
    if (m_hadTz)
        setenv("TZ", m_savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TempDir::TempDir()
{
    std::string pattern = (wxFileName::GetTempDir() + "/tarnel-test-XXXXXX").ToStdString();
    // mkdtemp fills in the X characters in place, so the pattern must be writable. On failure
    // m_path stays empty and the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    if (made)
        m_path = wxString::FromUTF8(made);
}

TempDir::~TempDir()
{
    if (!m_path.empty())
        wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
}

TempHome::TempHome()
{
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_RUNTIME_DIR", "/run"},
    };
    for (const auto& [name, suffix] : folders) {
        // The old value is copied before setenv replaces it; names that had no value are listed
        // separately so that they can be unset again.
        if (const char* old = std::getenv(name))
            m_saved.emplace_back(name, old);
        else
            m_unset.emplace_back(name);
        const std::string value = m_dir.Path().ToStdString() + suffix;
        setenv(name, value.c_str(), 1);
    }
    // Of the folders named above, only the runtime one is created here, open to its owner alone.
    wxMkdir(m_dir.Path() + "/run", 0700);
}

TempHome::~TempHome()
{
    // This runs before the member m_dir is destroyed, so the variables no longer point at the
    // folder when it is removed.
    for (const auto& [name, value] : m_saved)
        setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : m_unset)
        unsetenv(name.c_str());
}

CapturedLog::CapturedLog() : m_previous(wxLog::SetActiveTarget(this)) {}

CapturedLog::~CapturedLog()
{
    // Lines buffered from other threads are delivered while this is still the target; later they
    // would go to the previous one.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

void CapturedLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    m_lines.push_back({level, msg});
}

std::vector<CapturedLog::Line> CapturedLog::Lines()
{
    wxLog::FlushActive();
    return m_lines;
}

bool CapturedLog::Contains(const wxString& text)
{
    for (const Line& line : Lines())
        if (line.text.Contains(text))
            return true;
    return false;
}

bool CapturedLog::WaitFor(const wxString& text, int timeoutMs)
{
    // Contains flushes the log each time, and the toolkit hands over other threads' lines only on
    // the main thread, so wait there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Contains(text)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ReadFile(const wxString& path)
{
    // A missing file reads as an empty string, just like an empty one.
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string PatternBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps at 32 bits, and the top byte is used because the low bits of such
    // a generator repeat soonest. With seed 0, x starts at 1, becomes 1015568748, and the first
    // byte is 60.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return bytes;
}

bool PumpEventsUntil(const std::function<bool()>& done, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // done() is asked before the deadline is checked, so a condition met during the last sleep
    // still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ScopedMount::ScopedMount(const wxString& folder, const wxString& type, const wxString& options)
    : m_folder(folder)
{
    if (::geteuid() != 0)
        return;
    wxMkdir(folder, 0700);
    // The type doubles as the device name: tmpfs with "size=1m" on /tmp/x gives "mount -t tmpfs -o
    // size=1m tmpfs '/tmp/x'".
    const std::string command = "mount -t " + type.ToStdString() + (options.empty() ? "" : " -o " + options.ToStdString())
                              + " " + type.ToStdString() + " '" + folder.ToStdString() + "'";
    m_mounted = std::system(command.c_str()) == 0;
}

ScopedMount::~ScopedMount()
{
    // A lazy unmount detaches the folder even while files on it are open. The folder itself stays.
    if (m_mounted)
        std::system(("umount -l '" + m_folder.ToStdString() + "'").c_str());
}

wxString FillFileSystem(const wxString& folder)
{
    const wxString filler = folder + "/filler";
    const int fd = ::open(filler.fn_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return filler;
    const std::string block(65536, '\0');
    // Each size is written until it no longer fits, then a quarter of it: 65536, 16384 and so on
    // down to 1, so the last free bytes go too.
    for (size_t size = block.size(); size > 0; size /= 4)
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    ::close(fd);
    return filler;
}

}  // namespace testsupport
