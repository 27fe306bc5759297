#pragma once
// The report of a crash, kept in a folder private to the user from the
// crash until the user has answered at a later start: first the context
// the dying process wrote (platform/crash_capture.h), then the ZIP archive
// built from it, which goes to the online service only with the user's
// consent.
//
// The archive holds, in this order: the crash's context, "timestamp.txt"
// (the local date and time of the crash, "%Y-%m-%d %H:%M:%S", no line
// break), the log file and a copy of the database whose account (user name
// and password digest) is emptied; a log or database that is not there is
// left out.
//
// Threads: Build and Discard run on the GUI thread; Send runs on a worker
// thread while the GUI thread only waits for it (at exit).
#include <atomic>

#include <wx/string.h>

class CrashReport {
public:
    // The report folder of a data folder.
    static wxString FolderIn(const wxString& dataFolder);

    explicit CrashReport(const wxString& folder) : m_folder(folder) {}

    // A crash left a context, or an archive waits for the user's answer.
    bool IsPending() const;

    // Builds the archive from the context unless it was built already (at
    // an earlier start that ended before the user answered). The log and
    // the database go in as they are now: called before the program opens
    // either. False when there is no context or the archive cannot be
    // written (logged).
    bool Build(const wxString& logFile, const wxString& databaseFile);
    wxString ArchivePath() const;

    // Sends the archive to the service ("/crashdump?"): 0, or -1 (logged).
    // stop, when set, ends the transfer.
    int Send(const std::atomic<bool>* stop) const;

    // Removes the report's files; the folder stays for the next crash.
    void Discard() const;

    // The text of timestamp.txt for a time.
    static wxString TimestampText(time_t when);

private:
    wxString File(const wxString& name) const;
    // When the crash happened: the context's "Time:" line, else the
    // context file's modification time.
    time_t CrashTime() const;

    wxString m_folder;
};
