#pragma once
// The diagnostic log: "log.txt" in the data folder while logging is on, else
// the standard error stream. Every line is "<%X time>: <level prefix><text>",
// flushed at once so nothing is lost if the program dies.
//
// Threads: any thread may log through the toolkit's log functions. Open, Close
// and InstallStandardError run on the GUI thread only.
#include <cstdio>
#include <ctime>
#include <mutex>

#include <wx/filename.h>
#include <wx/log.h>

// One line as the log writes it (without the line break).
wxString FormatLogLine(wxLogLevel level, const wxString& text, time_t when);

// A log target writing formatted lines to one stdio stream. Messages,
// warnings and errors are written; debug and trace lines are not.
class LineLog : public wxLog {
public:
    explicit LineLog(FILE* stream) : m_stream(stream) {}
    // The log file at path, open for appending; the target owns it. Past
    // maxSize bytes the file becomes path + ".old" (replacing an older
    // one) and a new file begins, so a program that runs for long, or is
    // flooded with lines, keeps its log within twice that size.
    LineLog(FILE* file, const wxString& path, long maxSize);
    ~LineLog() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void RollOver();

    std::mutex m_writeLock;  // guards m_stream and m_written: one line at a time
    FILE* m_stream;
    const wxString m_path;  // empty: the stream is not ours
    const long m_maxSize = 0;
    long m_written = 0;
};

class AppLog {
public:
    AppLog() = default;
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;
    ~AppLog() { Close(); }

    // Sends the log to the standard error stream (the state before Open).
    void InstallStandardError();

    // Has the toolkit make its lazily created log locks now, on the main
    // thread's watch, before any worker logs: made by the first worker
    // instead, their creation is invisible to the thread checker (the toolkit
    // is not instrumented), which then reports the next worker's use as a race.
    static void PrepareForThreads();

    // Switches logging to the file on or off. Switching it on opens
    // <dataFolder>/log.txt for appending, or empties it when it has reached
    // 1 MiB; a file that cannot be opened leaves the log on standard error.
    // While it is on, the file rolls over to log.txt.old past 1 MiB.
    void Open(bool enable, const wxString& dataFolder);

    // Removes the log target, then closes the file.
    void Close();

    const wxFileName& FileName() const { return m_fileName; }
    bool IsFileOpen() const { return m_fileOpen; }

    static constexpr long kMaxSize = 1048575;

private:
    // Makes target the log's (the old one, and a file it owns, go).
    static void InstallTarget(wxLog* target);

    bool m_fileOpen = false;  // the target writes to the log file
    wxFileName m_fileName;
};
