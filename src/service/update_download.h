#pragma once
// DownloadThread: fetches the installer of a new version and its detached
// signature into the user's private installer folder, checks the signature,
// and posts CMD_INSTALL_UPDATE with the installer's path. An installer that
// fails the check is deleted and nothing is posted.
//
// Threads: made, run, stopped and deleted by the application on the GUI
// thread; Entry runs on the thread itself and touches only its own files,
// then posts. Joinable: the owner waits for it (Wait) before deleting it.
#include <atomic>
#include <string>

#include <wx/thread.h>

class DownloadThread : public wxThread {
public:
    explicit DownloadThread(std::string publicKeyBase64);

    // True once the download is over, failed or not, and the thread ends
    // without waiting for anything (any thread).
    bool IsFinished() const { return m_finished.load(); }
    // Ends a running download at its next progress call (at exit).
    void RequestStop() { m_stop.store(true); }

protected:
    ExitCode Entry() override;

private:
    // The installer's path once downloaded and checked, else empty.
    wxString Download();

    const std::string m_publicKey;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
};
