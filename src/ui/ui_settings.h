#pragma once
// The settings fields the tray icon and the toolbar read and write, handed in
// by the owner of the settings object so these windows do not depend on how
// the settings are stored. An empty function reads as the field's default.
//
// Threads: the getters are called on the GUI thread and, through the
// notification operations, on worker threads too; the functions handed in
// must be safe for that. setNotificationsDisabled is called on the GUI
// thread only.
#include <functional>

#include <wx/string.h>

struct UiSettings {
    std::function<bool()> notificationsDisabled;          // disable_notifications
    std::function<void(bool)> setNotificationsDisabled;   // in memory only
    std::function<bool()> browserUi;                      // browser_ui
    std::function<long()> httpPort;                       // http_port
    std::function<wxString()> recordDir;                  // record_dir

    bool NotificationsDisabled() const { return notificationsDisabled && notificationsDisabled(); }
    bool BrowserUi() const { return browserUi ? browserUi() : true; }
    long HttpPort() const { return httpPort ? httpPort() : 0; }
    wxString RecordDir() const { return recordDir ? recordDir() : wxString(); }
};
