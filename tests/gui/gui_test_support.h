#pragma once
// Helpers for the window tests: running the event loop until something
// happens, and stand-ins for the settings the windows read.
#include <functional>
#include <vector>

#include <wx/string.h>

#include "support/command_receiver.h"
#include "ui/ui_settings.h"

class wxDialog;

namespace guitest {

// The commands posted to a stand-in receiver, taken in portions.
class Commands {
public:
    wxEvtHandler* Target() { return &m_receiver; }
    // What arrived since the last call.
    std::vector<CommandReceiver::Received> Take();

private:
    CommandReceiver m_receiver;
    size_t m_seen = 0;
};

// Once a modal dialog runs, calls act with it (from inside its event loop).
void ActOnModal(std::function<void(wxDialog*)> act);

// Answers a modal dialog as the user would: clicks the button with that id,
// or closes the window with its close box when buttonId is 0. False when the
// dialog has no such button.
bool AnswerDialog(wxDialog* dialog, int buttonId);

// Runs the event loop (timers, queued events, idle work) until done()
// holds or timeoutMs passes; returns done().
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Handles everything that is already queued.
void Flush();

// Settings held in memory, as the settings object would hold them.
struct FakeSettings {
    bool notificationsDisabled = false;
    bool browserUi = true;
    long httpPort = 8123;
    wxString recordDir = "/home/user/My Tarnels";

    UiSettings Access();
};

// The top-level window of type T that is shown now, or null.
template <typename T>
T* FindShown();

}  // namespace guitest

#include <wx/toplevel.h>

template <typename T>
T* guitest::FindShown()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(window); found && found->IsShown())
            return found;
    return nullptr;
}
