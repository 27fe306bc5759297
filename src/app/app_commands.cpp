/*
 * Defines the event types of the application's commands and routes a posted one to one of two
 * receivers. Post picks the receiver through IsToolbarEvent and queues the event under the same
 * lock the two setters take, so once a setter has returned, nothing more is queued to the receiver
 * it replaced.
 */
#include "app/app_commands.h"

#include <mutex>

wxDEFINE_EVENT(CMD_START_RECORDING, wxThreadEvent);
wxDEFINE_EVENT(CMD_STOP_RECORDING, wxThreadEvent);
wxDEFINE_EVENT(CMD_PAUSE_RECORDING, wxThreadEvent);
wxDEFINE_EVENT(CMD_OPEN_BROWSER, wxThreadEvent);
wxDEFINE_EVENT(CMD_OPEN_FOLDER, wxThreadEvent);
wxDEFINE_EVENT(CMD_SHOW_CONFIG, wxThreadEvent);
wxDEFINE_EVENT(CMD_EXIT, wxThreadEvent);
wxDEFINE_EVENT(CMD_FOCUS, wxThreadEvent);
wxDEFINE_EVENT(CMD_SHOW_MESSAGE, wxThreadEvent);
wxDEFINE_EVENT(CMD_STOP_HTTPD, wxThreadEvent);
wxDEFINE_EVENT(CMD_DOWNLOAD_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(CMD_INSTALL_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(CMD_SET_TRAY_TOOLTIP, wxThreadEvent);
wxDEFINE_EVENT(CMD_SKYPE_ATTACHED, wxThreadEvent);
wxDEFINE_EVENT(CMD_SKYPE_REFUSED, wxThreadEvent);
wxDEFINE_EVENT(CMD_SKYPE_AVAILABLE, wxThreadEvent);
wxDEFINE_EVENT(CMD_SKYPE_NOTIFICATION, wxThreadEvent);

wxDEFINE_EVENT(CMD_RECORDING_STARTED, wxThreadEvent);
wxDEFINE_EVENT(CMD_RECORDING_PAUSED, wxThreadEvent);
wxDEFINE_EVENT(CMD_RECORDING_FINISHED, wxThreadEvent);
wxDEFINE_EVENT(CMD_TOOLBAR_STATUS, wxThreadEvent);

namespace appcmd {
namespace {

std::mutex targetsLock;                       // guards both targets
wxEvtHandler* applicationTarget = nullptr;
wxEvtHandler* toolbarTarget = nullptr;

}  // namespace

void SetApplicationTarget(wxEvtHandler* target)
{
    std::lock_guard<std::mutex> lock(targetsLock);
    applicationTarget = target;
}

void SetToolbarTarget(wxEvtHandler* target)
{
    std::lock_guard<std::mutex> lock(targetsLock);
    toolbarTarget = target;
}

bool IsToolbarEvent(wxEventType type)
{
    // A type missing from this list goes to the application, so a new toolbar event has to be
    // added here too.
    return type == CMD_RECORDING_STARTED || type == CMD_RECORDING_PAUSED
        || type == CMD_RECORDING_FINISHED || type == CMD_TOOLBAR_STATUS;
}

void Post(wxEventType type, const wxString& text, int value)
{
    auto* event = new wxThreadEvent(type);
    // A deep copy: the event crosses threads.
    event->SetString(text.Clone());
    event->SetInt(value);
    // Held until the event is queued: if it were released earlier, the receiver could be reset and
    // destroyed between reading the pointer and using it.
    std::lock_guard<std::mutex> lock(targetsLock);
    wxEvtHandler* target = IsToolbarEvent(type) ? toolbarTarget : applicationTarget;
    // wxQueueEvent takes ownership of the event; without a target it is still ours to delete.
    if (target)
        wxQueueEvent(target, event);
    else
        delete event;
}

}  // namespace appcmd
