#pragma once
// The application commands and toolbar events. Any thread may post them; they
// are queued and handled one at a time on the GUI thread in posting order.
// Only the text payload is used (and the integer of CMD_STOP_RECORDING, the
// recording it is for).
// They are thread events, whose text is deep-copied when queued.
#include <wx/event.h>

// A static event table entry for an application command.
#define EVT_APP_COMMAND(type, handler) \
    wx__DECLARE_EVT1(type, wxID_ANY, wxThreadEventHandler(handler))

// Handled by the application object.
wxDECLARE_EVENT(CMD_START_RECORDING, wxThreadEvent);
wxDECLARE_EVENT(CMD_STOP_RECORDING, wxThreadEvent);
wxDECLARE_EVENT(CMD_PAUSE_RECORDING, wxThreadEvent);
wxDECLARE_EVENT(CMD_OPEN_BROWSER, wxThreadEvent);
wxDECLARE_EVENT(CMD_OPEN_FOLDER, wxThreadEvent);
wxDECLARE_EVENT(CMD_SHOW_CONFIG, wxThreadEvent);
wxDECLARE_EVENT(CMD_EXIT, wxThreadEvent);
wxDECLARE_EVENT(CMD_FOCUS, wxThreadEvent);
wxDECLARE_EVENT(CMD_SHOW_MESSAGE, wxThreadEvent);
wxDECLARE_EVENT(CMD_STOP_HTTPD, wxThreadEvent);
wxDECLARE_EVENT(CMD_DOWNLOAD_UPDATE, wxThreadEvent);
wxDECLARE_EVENT(CMD_INSTALL_UPDATE, wxThreadEvent);
wxDECLARE_EVENT(CMD_SET_TRAY_TOOLTIP, wxThreadEvent);
wxDECLARE_EVENT(CMD_SKYPE_ATTACHED, wxThreadEvent);
wxDECLARE_EVENT(CMD_SKYPE_REFUSED, wxThreadEvent);
wxDECLARE_EVENT(CMD_SKYPE_AVAILABLE, wxThreadEvent);
wxDECLARE_EVENT(CMD_SKYPE_NOTIFICATION, wxThreadEvent);

// Handled by the recording toolbar.
wxDECLARE_EVENT(CMD_RECORDING_STARTED, wxThreadEvent);
wxDECLARE_EVENT(CMD_RECORDING_PAUSED, wxThreadEvent);
wxDECLARE_EVENT(CMD_RECORDING_FINISHED, wxThreadEvent);
wxDECLARE_EVENT(CMD_TOOLBAR_STATUS, wxThreadEvent);

namespace appcmd {

// Where the commands go. Set on the GUI thread when the receiver is created
// and reset to null before it is destroyed; guarded by the targets lock, so a
// worker never posts to a receiver that is being destroyed. Until a target is
// set, commands for it are dropped.
void SetApplicationTarget(wxEvtHandler* target);
void SetToolbarTarget(wxEvtHandler* target);

// Posts a command from any thread: the toolbar events to the toolbar, the
// others to the application. value is the integer payload.
void Post(wxEventType type, const wxString& text = wxString(), int value = 0);

bool IsToolbarEvent(wxEventType type);

}  // namespace appcmd
