#pragma once
// Fixtures shared by the unit tests.
#include <functional>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const wxString& Path() const { return m_path; }
    wxString operator/(const wxString& name) const { return m_path + "/" + name; }

private:
    wxString m_path;
};

// Points HOME and the XDG folders at a temporary folder while it lives, so
// nothing touches the real user's files; restores the old values after.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const TempDir& Dir() const { return m_dir; }
    wxString Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::vector<std::string> m_unset;
};

// Local time is UTC and the time names are the C locale's while it lives,
// so formatted times are known texts; restores the old values after.
class UtcCLocale {
public:
    UtcCLocale();
    ~UtcCLocale();
    UtcCLocale(const UtcCLocale&) = delete;
    UtcCLocale& operator=(const UtcCLocale&) = delete;

private:
    std::string m_savedTz;
    bool m_hadTz = false;
    std::string m_savedLocale;
};

// Collects the lines logged while it lives (with the level), including those
// logged from other threads once Lines() flushes them.
class CapturedLog : public wxLog {
public:
    CapturedLog();
    ~CapturedLog() override;
    struct Line {
        wxLogLevel level;
        wxString text;
    };
    std::vector<Line> Lines();
    bool Contains(const wxString& text);
    // Waits up to timeoutMs for a line containing text.
    bool WaitFor(const wxString& text, int timeoutMs = 5000);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_previous;
    std::vector<Line> m_lines;  // appended on the main thread only (the toolkit buffers the others)
};

std::string ReadFile(const wxString& path);
void WriteFile(const wxString& path, const std::string& bytes);

// Bytes that differ from position to position (a generator seeded by
// seed), so that a byte missing, repeated or out of place shows.
std::string PatternBytes(size_t size, unsigned seed = 1);

// Handles the application's pending events on this thread (as the GUI
// thread does in the program) until done() or timeoutSeconds; done()'s
// last answer.
bool PumpEventsUntil(const std::function<bool()>& done, int timeoutSeconds = 30);

// A file system of its own mounted on a new folder while it lives (root
// only: Mounted() is false otherwise, and the test skips); for the file
// systems that behave differently: ramfs keeps no user extended
// attributes, a small tmpfs fills up ("size=1m").
class ScopedMount {
public:
    ScopedMount(const wxString& folder, const wxString& type, const wxString& options = wxString());
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    wxString m_folder;
    bool m_mounted = false;
};

// Writes into folder until its file system is full; the filler's path.
wxString FillFileSystem(const wxString& folder);

}  // namespace testsupport
