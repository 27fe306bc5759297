#pragma once
// The tray icon: the program's status picture (ready to record from Skype
// or the sound server, waiting, recording), its tooltip, the right-click
// menu, and the one way every component tells the user something.
//
// Threads: the icon, its menu and its blink timer live on the GUI thread.
// The notice operations of Notifier may also be called on other threads;
// there they only post CMD_SHOW_MESSAGE and CMD_SET_TRAY_TOOLTIP and read the
// settings through the host's getters, never touching the icon. The icon
// operations called off the GUI thread are queued to it.
#include <functional>

#include <wx/icon.h>
#include <wx/image.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include "app/call_source.h"
#include "app/notifications.h"
#include "ui/html_win.h"
#include "ui/ui_settings.h"

class wxMenu;

// What the icon asks of the other components. A function left empty answers
// as if its component did not exist: not connected, not recording, no
// upload, no known update, nothing to show.
//
// The settings getters may be called on any thread (see UiSettings); every
// other function is called on the GUI thread.
struct TrayIconHost {
    UiSettings settings;

    std::function<bool()> isConnected;           // the Skype link is attached
    std::function<bool()> soundServerAnswers;    // calls can be recorded from the sound server
    std::function<bool()> isRecording;           // the recorder records
    std::function<bool()> isUploading;           // an upload runs
    std::function<bool()> isUploadPaused;
    std::function<void()> toggleUploadPause;

    std::function<wxString()> lastMessage;       // the application's last popup text
    std::function<bool()> updateAvailable;       // a newer version is known
    std::function<wxString()> installerPath;     // the downloaded installer, or empty
    // Checks the installer's signature once more and starts it: 0, or
    // negative when it was refused (then deleted) or did not start.
    std::function<int(const wxString&)> startInstaller;
    std::function<int()> checkForUpdates;        // 1 newer, 0 current, negative failed
    std::function<void()> showConfigDialog;      // modal
    // A link of the record prompt: the rule text ("always", "never") for the
    // contact with this handle, last seen under name.
    std::function<void(const wxString& rule, const wxString& handle, const wxString& name)> setContactRule;
    // Default: the application's RunSystemCommand and OpenLink.
    std::function<int(const wxString&, const wxString&)> runSystemCommand;
    LinkOpener openLink;

    wxImage trayImage;   // the 16x16 product image (the embedded one when not set)
    HtmlWinHost htmlWin; // about box and exit warning
};

class QMXTaskBarIcon : public wxTaskBarIcon, public Notifier {
public:
    // Menu command ids.
    enum {
        ID_START_RECORDING = 6000,
        ID_PAUSE_RECORDING = 6001,
        ID_STOP_RECORDING = 6002,
        ID_DISABLE_NOTIFICATIONS = 6003,
        ID_BROWSER = 6004,
        ID_CONFIGURATION = 6006,
        ID_CHECK_UPDATES = 6007,
        ID_ABOUT = 6008,
        ID_TOGGLE_UPLOAD = 6010,
        ID_TOOLBAR = 6011,
        ID_SHOW_LAST_MESSAGE = 6012,
        ID_EXIT = 6013,
        ID_SOURCE_STATE = 6014,  // the first line: where calls are recorded from (disabled)
    };

    explicit QMXTaskBarIcon(TrayIconHost host = TrayIconHost());
    ~QMXTaskBarIcon() override;

    // Notifier: notices (any thread).
    void ShowMessage(const wxString& text, const wxString& title) override;
    void SetStatusTooltip(const wxString& title) override;
    void NotifyRecordingStarted() override;
    void NotifyRecordingFinished(const wxString& fileName, long recordId, const wxString& note) override;
    void NotifyRecordPrompt(const wxString& handle, const wxString& name) override;
    void NotifyRecordDirError() override;
    void NotifyEncoderFailure() override;
    void NotifyMessage(const wxString& text) override;
    void NotifyQueuedForUpload(const wxString& recordName) override;
    void NotifyUpdateDownloading(const wxString& version) override;
    void NotifyUpdateAvailable(const wxString& version, const wxString& readMoreUrl) override;
    void NotifyAlways(const wxString& text) override;
    void NotifyAssociated(const wxString& message, const wxString& accountName) override;
    void NotifyMajorError() override;
    void NotifyLatestVersion() override;

    // Notifier: the picture (GUI thread; queued to it from elsewhere).
    void UpdateStatusIcon() override;
    void StartBlinking() override;
    void StopBlinking() override;
    void SetUpdateInstaller(const wxString& installerPath) override;

    // A link clicked in the popup. GUI thread.
    void HandleLink(const wxString& href);

    // How the owner ends the icon (GUI thread): it leaves the tray at once
    // and is deleted once nothing of it runs any more, i.e. right away, or,
    // while one of its modal windows is open (about box, upload warning,
    // configuration), after that window has closed and the handler that
    // opened it has returned. The owner forgets the pointer.
    void Dispose();
    bool IsDisposed() const { return m_disposed; }

    // Built anew on every right click; the caller owns the menu.
    wxMenu* CreatePopupMenu() override;

    // What is shown now, for tests and screenshots.
    const wxString& GetTooltip() const { return m_tooltip; }
    const wxImage& GetStatusImage() const { return m_statusImage; }
    const wxImage& GetRecordingImage() const { return m_recordingImage; }
    bool IsBlinking() const { return m_blinkTimer.IsRunning(); }
    // True while the recording picture is the one installed.
    bool ShowsRecordingImage() const { return m_showsRecording; }

protected:
    void OnMenuCommand(wxCommandEvent& event);
    void OnUpdateDisableNotifications(wxUpdateUIEvent& event);
    void OnLeftClick(wxTaskBarIconEvent& event);
    void OnLeftDoubleClick(wxTaskBarIconEvent& event);
    void OnBlinkTimer(wxTimerEvent& event);

    wxTimer& BlinkTimer() { return m_blinkTimer; }

private:
    void PostAlways(const wxString& text, const wxString& title);
    void SetIconImage(const wxImage& image);
    void CheckForUpdates();
    void Exit();
    wxString CheckForUpdatesLabel() const;
    CallSource Source() const;
    void RunOnGuiThread(std::function<void()> work);
    // Runs a modal window's code; the icon outlives it (see Dispose).
    int WhileModal(const std::function<int()>& modal);

    TrayIconHost m_host;
    wxImage m_badgeConnected;
    wxImage m_badgeDisconnected;
    wxImage m_badgeRecording;

    wxString m_installerPath;        // GUI thread only
    wxTimer m_blinkTimer;
    wxImage m_recordingImage;        // the status image with the recording badge
    wxString m_tooltip;              // GUI thread only
    wxImage m_statusImage;           // the tray image with the connection badge
    bool m_showsRecording = false;
    bool m_tooltipShowsState = true;  // no notice has set the tooltip's title yet
    bool m_leftPressed = false;      // the last left-button event was a press
    int m_modalDepth = 0;            // modal windows of the icon's handlers now open
    bool m_disposed = false;

    wxDECLARE_EVENT_TABLE();
};
