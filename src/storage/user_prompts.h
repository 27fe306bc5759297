#pragma once
// What the storage code asks of the user: a folder chooser and a message box.
// The application installs the implementation (the desktop one shows the
// dialogs on the GUI thread and makes a caller on another thread wait); the
// storage code stays free of windows.
//
// Threads: SetUserPrompts on the GUI thread (start-up, exit); GetUserPrompts
// and the prompts themselves from any thread. The installed pointer is
// guarded by a lock and handed out as a shared pointer, so a caller keeps
// the object alive while it waits even if the application replaces it.
#include <memory>

#include <wx/string.h>

namespace storage {

class UserPrompts {
public:
    enum class Choice {
        Chosen,      // the user confirmed a folder
        Cancelled,   // the user closed the chooser; path is its current folder
        Unavailable  // no chooser can be shown (the program is ending)
    };

    virtual ~UserPrompts() = default;
    // Shows the folder chooser with the prompt, starting at startFolder; path
    // receives the chooser's folder when it closes. Returns when it has closed.
    virtual Choice ChooseFolder(const wxString& prompt, const wxString& startFolder,
                                wxString& path) = 0;
    // Shows a message box with an OK button; returns when it has closed.
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;
    // Asks whether to quit the program (Yes quits, No goes on): true when
    // the program is to end, which is also the answer when no question can
    // be shown.
    virtual bool AskToQuit(const wxString&) { return true; }
};

void SetUserPrompts(std::shared_ptr<UserPrompts> prompts);
std::shared_ptr<UserPrompts> GetUserPrompts();

}  // namespace storage
