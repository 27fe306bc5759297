// Shows one of the program's windows in a chosen state so that
// scripts/screenshots.sh can photograph it:
//
//   tarnel_ui_gallery <scene>
//
// Once the scene is on screen it prints "READY x y w h" (the screen area
// worth capturing) on standard output and keeps running until it is killed.
// Scenes: toolbar-idle, toolbar-recording, popup-finished, tray-disconnected,
// tray-connected, tray-recording, tray-menu, about, skype-access,
// install-skype, upload-warning, config-general, config-update,
// config-recording, config-association, config-advanced, config-contacts.
#include <cstdio>
#include <memory>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/product.h"
#include "recording/audio_levels.h"
#include "ui/ctrl_win.h"
#include "ui/embedded_image.h"
#include "ui/html_win.h"
#include "storage/settings.h"
#include "ui/popup.h"
#include "ui/settings_dlg.h"
#include "ui/tray_icon.h"

namespace {

// Delay before an area is reported. Waits shorter than this, such as the rule selection at half of
// it, finish before the READY line.
constexpr int kSettleMs = 1500;   // time for the window manager and the tray to show things
constexpr int kMargin = 16;
// The tray of scripts/screenshots.sh: 28 pixels high at the bottom right;
// the icon sits at its right end.
constexpr int kTrayHeight = 28;
constexpr int kTrayShotWidth = 40;

// Fixed answers for the windows that take their settings through callbacks, so the tray and
// toolbar scenes don't get these values from the stored settings. The configuration scenes fill
// QMXSettings instead.
UiSettings GallerySettings()
{
    UiSettings settings;
    settings.httpPort = [] { return 8123L; };
    settings.browserUi = [] { return true; };
    settings.recordDir = [] { return wxString("/home/user/My Tarnels"); };
    return settings;
}

// Grows the area by the margin on all four sides, then clips it to display 0, since a window near
// an edge would otherwise give coordinates off the screen. A 300x100 window at (10, 200) with
// margin 16 becomes 332x132 at (-6, 184) and is printed as "READY 0 184 326 132".
void Ready(const wxRect& area, int margin = kMargin)
{
    const wxRect screen = wxDisplay(0u).GetGeometry();
    wxRect shot = area;
    shot.Inflate(margin);
    shot.Intersect(screen);
    std::printf("READY %d %d %d %d\n", shot.x, shot.y, shot.width, shot.height);
    // Standard output is fully buffered when it goes to a pipe, and the program goes on running,
    // so without the flush the reader could wait for this line forever.
    std::fflush(stdout);
}

// OnInit only builds the scene or queues its creation; the READY line comes from a timer, which
// needs the event loop that starts after OnInit returns true. A scene starter returns false for a
// name it doesn't know, and that ends the program with a message.
class GalleryApp : public wxApp {
public:
    bool OnInit() override
    {
        if (argc < 2) {
            std::fprintf(stderr, "usage: tarnel_ui_gallery <scene>\n");
            return false;
        }
        wxInitAllImageHandlers();
        // SetActiveTarget hands back the previous target, which the caller then owns, hence the
        // delete. Log messages go to standard error, which keeps them out of the READY output.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        SetAppName(product::kAppName);
        m_scene = argv[1];
        if (!Start()) {
            std::fprintf(stderr, "unknown scene %s\n", static_cast<const char*>(m_scene.utf8_str()));
            return false;
        }
        return true;
    }

    int OnExit() override
    {
        // The notifier is a plain pointer to the icon that m_tray owns, so it is cleared before
        // the icon is destroyed.
        notify::SetNotifier(nullptr);
        m_tray.reset();
        return 0;
    }

private:
    // Chooses a starter by exact name or by prefix. A matching prefix doesn't make the scene
    // valid: "tray-foo" reaches StartTray, which rejects it.
    bool Start()
    {
        if (m_scene.StartsWith("toolbar-"))
            return StartToolbar();
        if (m_scene == "popup-finished")
            return StartPopup();
        if (m_scene.StartsWith("tray-"))
            return StartTray();
        if (m_scene == "about" || m_scene == "skype-access" || m_scene == "install-skype"
            || m_scene == "upload-warning")
            return StartPage();
        if (m_scene.StartsWith("config-"))
            return StartConfig();
        return false;
    }

    // soundServer: calls are recorded from the sound server (no Skype).
    void MakeTray(bool connected, bool soundServer = false)
    {
        TrayIconHost host;
        host.settings = GallerySettings();
        // The callbacks outlive this call, so the flags are captured by value. isRecording reads
        // m_scene each time it is called and is true only for "tray-menu".
        host.isConnected = [connected] { return connected; };
        host.soundServerAnswers = [soundServer] { return soundServer; };
        host.isRecording = [this] { return m_scene == "tray-menu"; };
        m_tray = std::make_unique<QMXTaskBarIcon>(host);
        notify::SetNotifier(m_tray.get());
        m_tray->UpdateStatusIcon();
    }

    // The bottom-right corner, where the tray and the popup live.
    static wxRect Corner(int width, int height)
    {
        const wxRect screen = wxDisplay(0u).GetGeometry();
        // GetRight and GetBottom give the last pixel inside the screen, hence the + 1. On a screen
        // 1280 wide, a width of 330 starts at 1279 - 330 + 1 = 950 and covers 950 to 1279.
        return wxRect(screen.GetRight() - width + 1, screen.GetBottom() - height + 1, width, height);
    }

    static wxIcon AppIcon()
    {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(EmbeddedImage("tray.png")));
        return icon;
    }

    // Runs work once after ms milliseconds, without blocking. The timer is on the heap because it
    // must outlive this function; destroying a wxTimer stops it. Anything that work captures must
    // still exist when it runs.
    static void Later(int ms, std::function<void()> work)
    {
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [timer, work](wxTimerEvent&) {
            work();
            timer->Stop();
        });
        timer->StartOnce(ms);
    }

    bool StartToolbar()
    {
        const bool withoutSkype = m_scene == "toolbar-without-skype";
        // Without Skype the two flags swap: not connected, but the sound server answers.
        MakeTray(!withoutSkype, withoutSkype);
        CtrlWinHost host;
        host.settings = GallerySettings();
        host.appIcon = AppIcon();
        auto* toolbar = new QMXCtrlWin(host);
        SetTopWindow(toolbar);
        if (withoutSkype)
            toolbar->ShowCallSource(CallSource::SoundServer);
        else
            SetStatusText("Ready to record. <a href='" + product::ServiceBaseUrl()
                          + "/local/demo.php?v=1.3.0.0&p=8123'>Test</a>.");
        if (m_scene == "toolbar-recording") {
            appcmd::Post(CMD_RECORDING_STARTED);
            // A loud remote side, a quieter local one.
            m_levels.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
                AudioLevels::Shared().Note(AudioLevels::kSpeaker, 128);
                AudioLevels::Shared().Note(AudioLevels::kMicrophone, 126);
            });
            // Repeats both levels every 20 ms, about 75 times before the capture, so the meters
            // have fresh values then. The timer is a member so that it goes on running after this
            // method returns.
            m_levels.Start(20);
        } else if (m_scene != "toolbar-idle" && !withoutSkype) {
            // The idle scene needs nothing more and the one without Skype was set up above, so any
            // other name is unknown.
            return false;
        }
        toolbar->Show();
        Later(kSettleMs, [toolbar] { Ready(toolbar->GetScreenRect()); });
        return true;
    }

    static void SetStatusText(const wxString& text)
    {
        appcmd::Post(CMD_TOOLBAR_STATUS, text);
    }

    bool StartPopup()
    {
        MakeTray(true);
        auto* popup = new QMXPopup([](const wxString&) {});
        SetTopWindow(popup);
        popup->ShowText("Recording finished. <a href='" + product::ServiceBaseUrl()
                        + "/local/records.php?v=1.3.0.0&p=8123&id=42'>Bob Smith, 03 45 PM, Monday, "
                          "14 December 2009</a>.");
        // Reports a fixed corner of the screen, not the popup's own rectangle. The margin is 0
        // because the corner already includes the surroundings.
        Later(kSettleMs, [] { Ready(Corner(330, 170), 0); });
        return true;
    }

    bool StartTray()
    {
        if (m_scene == "tray-menu" || m_scene == "tray-menu-without-skype") {
            const bool withoutSkype = m_scene == "tray-menu-without-skype";
            MakeTray(!withoutSkype, withoutSkype);
            Later(kSettleMs, [] {
                // A real right click on the icon, at the right end of the tray.
                const wxRect screen = wxDisplay(0u).GetGeometry();
                wxUIActionSimulator mouse;
                // On a 1280x800 screen this is (1267, 786): 12 pixels from the right edge and
                // halfway down a 28 pixel tray, which covers rows 772 to 799.
                mouse.MouseMove(screen.GetRight() - 12, screen.GetBottom() - 13);
                mouse.MouseClick(wxMOUSE_BTN_RIGHT);
                // The simulated click is handled as ordinary input by the event loop, so the menu
                // gets another 500 ms to open before its area is reported.
                Later(500, [] { Ready(Corner(380, 380), 0); });
            });
            return true;
        }
        // Every remaining tray scene except "tray-disconnected" is connected, including the
        // recording one.
        MakeTray(m_scene != "tray-disconnected");
        if (m_scene == "tray-recording")
            m_tray->StartBlinking();
        else if (m_scene != "tray-connected" && m_scene != "tray-disconnected")
            return false;
        // Captured right after a blink step shows the recording picture.
        Later(kSettleMs, [this] {
            if (m_scene == "tray-recording")
                m_tray->StartBlinking();
            Ready(Corner(kTrayShotWidth, kTrayHeight), 0);
        });
        return true;
    }

    bool StartPage()
    {
        HtmlPage page;
        if (m_scene == "about")
            page = htmlpages::About();
        else if (m_scene == "skype-access")
            page = htmlpages::AttachSkype();
        else if (m_scene == "install-skype")
            page = htmlpages::InstallSkype();
        else
            page = htmlpages::Upload();
        // Deferred until the event loop runs, because ExitMainLoop right after ShowHtmlPage needs
        // a loop to end. The page is captured by value, as the local is gone by then.
        CallAfter([this, page] {
            // Armed before ShowHtmlPage, since the line after that call ends the program. No
            // window pointer is at hand here, so the timer looks for the page among the top-level
            // windows.
            Later(kSettleMs, [] {
                for (wxWindow* window : wxTopLevelWindows)
                    if (dynamic_cast<QMXHtmlWin*>(window))
                        Ready(window->GetScreenRect());
            });
            HtmlWinHost host;
            host.logo = EmbeddedImage("logo.png");
            host.icon = AppIcon();
            ShowHtmlPage(page, host);
            ExitMainLoop();
        });
        return true;
    }

    // Three contacts with a recording rule each, as the library lists them.
    static std::vector<ContactRuleRow> GalleryRules()
    {
        return {{"alice.walker", ContactRule::Always, "Alice Walker", "2024-05-14 09:12:40"},
                {"live:bob.smith_42", ContactRule::Never, "Bob Smith", "2024-05-20 17:45:03"},
                {"+15551234567", ContactRule::Ask, "Carol (office)", "2024-06-02 11:08:19"}};
    }

    // Does nothing if no dialog is open, the list isn't found or it has fewer than two rows. Rows
    // count from 0, so Select(1) marks the second.
    static void SelectSecondRule()
    {
        QMXSettingsDlg* dialog = QMXSettingsDlg::Current();
        auto* list = dialog ? dynamic_cast<wxListView*>(dialog->FindWindow(QMXSettingsDlg::ID_CONTACT_RULES)) : nullptr;
        if (list && list->GetItemCount() > 1)
            list->Select(1);
    }

    // The configuration dialog on one of its pages, with an associated
    // account, MP3 recording and the recording of two other applications
    // chosen; on the Contacts page the second rule is selected.
    bool StartConfig()
    {
        // The position in this array is the page number passed to ShowOrRaise, so the order must
        // match the dialog's pages: "config-recording" gives 2. The search below is bounded by
        // kPageCount, so the array needs at least that many entries.
        const wxString pages[] = {"config-general", "config-update", "config-recording", "config-association",
                                  "config-advanced", "config-contacts"};
        int page = 0;
        while (page < QMXSettingsDlg::kPageCount && pages[page] != m_scene)
            ++page;
        if (page == QMXSettingsDlg::kPageCount)
            return false;
        // Runs before the dialog is created, so the values are already in place when it opens.
        QMXSettings::Get()->Update([](SettingsValues& v) {
            v.recordDir = "/home/user/My Tarnels";
            v.autoRecord = v.showToolbar = v.loggingStatus = v.autoUpdate = true;
            v.recordFileFormat = 2;
            v.mp3SamplingRate = 16000;
            v.mp3Bitrate = 128;
            v.associatedStatus = v.autoUpload = true;
            v.username = "bob.smith@example.com";
            v.recThreshold = 5;
            v.recordApplications = true;
            v.recordApplicationNames = "zoom\nJitsi Meet";
        });
        CallAfter([page] {
            // Both timers are armed before ShowOrRaise, because the main loop is told to exit as
            // soon as that call returns. The selection comes at 750 ms and the capture at 1500 ms,
            // so the marked row is in the picture.
            Later(kSettleMs / 2, [] { SelectSecondRule(); });
            Later(kSettleMs, [] {
                if (QMXSettingsDlg* dialog = QMXSettingsDlg::Current())
                    Ready(dialog->GetScreenRect());
            });
            SettingsDlgHost host;
            host.icon = AppIcon();
            host.logFilePath = "/home/user/.local/share/Tarnel/log.txt";
            host.isConnected = [] { return true; };
            host.listContactRules = [](std::vector<ContactRuleRow>& rules) {
                rules = GalleryRules();
                return 0;
            };
            // Setting or deleting a rule only returns 0 and stores nothing, so the list always
            // holds the same three rows.
            host.setContactRule = [](const wxString&, ContactRule) { return 0; };
            host.deleteContactRule = [](const wxString&) { return 0; };
            QMXSettingsDlg::ShowOrRaise(host, page);
            wxTheApp->ExitMainLoop();
        });
        return true;
    }

    wxString m_scene;
    std::unique_ptr<QMXTaskBarIcon> m_tray;
    wxTimer m_levels;
};

}  // namespace

wxIMPLEMENT_APP(GalleryApp);
