#pragma once
// The program's folder chooser, and the desktop's side of the storage code's
// questions to the user (storage::UserPrompts): the chooser and the message
// box always run on the GUI thread; a caller on another thread (the HTTP
// server's "choose recordings folder" request) waits for the outcome.
//
// Threads: QMXDirDialog on the GUI thread only. GuiUserPrompts::ChooseFolder
// and ShowMessage from any thread: on the GUI thread they run at once,
// elsewhere they are queued to the GUI thread and the caller blocks until the
// dialog has closed (MainThreadCalls). CancelWaiting and Shutdown on the GUI
// thread. No lock is held while a dialog runs.
#include <atomic>
#include <functional>
#include <memory>

#include <wx/dirdlg.h>
#include <wx/icon.h>

#include "app/main_thread_calls.h"
#include "storage/user_prompts.h"

class QMXDirDialog : public wxDirDialog {
public:
    // A resizable chooser with caption and system menu, the window name
    // "wxDirCtrl" and the icon (the application's; none when not ok).
    QMXDirDialog(wxWindow* parent, const wxString& startFolder, const wxString& prompt,
                 const wxIcon& icon = wxNullIcon);
};

class GuiUserPrompts : public storage::UserPrompts {
public:
    // Creates the prompts and installs them for the storage code; their
    // windows carry the icon.
    static std::shared_ptr<GuiUserPrompts> Install(const wxIcon& icon = wxNullIcon);
    explicit GuiUserPrompts(const wxIcon& icon = wxNullIcon) : m_icon(icon) {}

    Choice ChooseFolder(const wxString& prompt, const wxString& startFolder, wxString& path) override;
    void ShowMessage(const wxString& text, const wxString& caption) override;
    // A Yes/No box (No is the default, Escape answers No); an exit request
    // ends it as Yes.
    bool AskToQuit(const wxString& question) override;
    // The user answered a quit question with Yes: the program is to end
    // without a further message. Any thread.
    bool QuitChosen() const { return m_quitChosen; }

    // Releases every caller whose prompt has not been shown yet (it then
    // reads as Unavailable). For the GUI thread before it waits for a thread
    // that may be waiting here, e.g. before stopping the HTTP server.
    void CancelWaiting();
    // CancelWaiting, uninstalls the prompts, and answers every later prompt
    // at once with Unavailable: the program is ending. On the GUI thread it
    // also ends the modal windows on screen; a prompt among them reads as
    // Unavailable too.
    void Shutdown();

private:
    // Runs work on the GUI thread; false when it was not run.
    bool RunOnGuiThread(const std::function<void()>& work);
    bool IsShutDown();
    int ShowOnScreen(wxDialog& dialog);

    const wxIcon m_icon;             // GUI thread only (read by the dialogs)
    wxDialog* m_onScreen = nullptr;  // GUI thread only: the prompt shown now
    std::atomic<bool> m_quitChosen{false};
    MainThreadCalls m_calls;
};
