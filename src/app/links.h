#pragma once
// Opening what the user clicks and reporting status: the application's
// RunSystemCommand, OpenLink and SetStatusText, kept free of windows so any
// thread may call the ones that say so.
#include <wx/string.h>

// Opens a file, folder or URL with the desktop (params: arguments when the
// command is a program). Failure logs a system error and tells the user
// through the tray's notices; returns 0 or -1. Any thread: starting a
// program belongs to the main thread, so other threads hand it over and
// wait for the result.
int RunSystemCommand(const wxString& command, const wxString& params);

// Releases the threads waiting for a system command, whose commands then
// fail, and lets every later one fail at once. The application calls it
// before it waits for those threads at exit. Main thread.
void StopSystemCommands();

// The front end's own pages go to the browser front end (CMD_OPEN_BROWSER);
// any other link is opened by the desktop. GUI thread.
void OpenLink(const wxString& url);

// Shows text on the toolbar's status strip, with a "More" link when link is
// not empty. Any thread.
void SetStatusText(const wxString& text, const wxString& link);

// The "More" form of a status text.
wxString StatusTextWithLink(const wxString& text, const wxString& link);
