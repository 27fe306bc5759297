#pragma once
// The application object: owns every long-lived component, creates them in a
// fixed order, routes the application commands and tears everything down.
// Everything here runs on the GUI thread; workers reach it only by posting
// the commands of app_commands.h.
#include <atomic>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "app/app_log.h"
#include "app/call_source.h"
#include "app/main_thread_calls.h"
#include "program/app_crash_report.h"

class AppSkypeHost;
class ApplicationRecording;
class ApplicationStreamWatch;
class DownloadThread;
class MP3Converter;
class GuiUserPrompts;
class QMXCtrlWin;
class QMXDB;
class QMXPopup;
class QMXRecorder;
class QMXSkypeIF;
class QMXTaskBarIcon;
class QMXUploader;
class QMXDDEServer;
class QMXHTTPD;
class QMXXULIF;
class wxSingleInstanceChecker;
namespace transcription {
class TranscriptionQueue;
}

class QMXAppMain : public wxApp {
public:
    QMXAppMain();

    bool OnInit() override;
    int OnExit() override;
    void OnFatalException() override;

    // The platform and every setting into the log, when logging is on.
    void LogPlatformInfo();

    // Switches the log file on or off (start-up, configuration dialog).
    void OpenLog(bool enable);
    const wxFileName& GetLogFileName() const { return m_log.FileName(); }
    const wxString& GetDataFolder() const { return m_dataFolder; }
    bool IsFirstRun() const { return m_firstRun; }

    const wxImage& GetSmallImage() const { return m_smallImage; }
    const wxImage& GetMediumImage() const { return m_mediumImage; }
    const wxImage& GetLogoImage() const { return m_logoImage; }
    const wxIcon& GetAppIcon() const { return m_appIcon; }
    const wxString& GetLastMessage() const { return m_lastMessage; }
    QMXDB* GetDB() const { return m_db.get(); }
    QMXTaskBarIcon* GetTaskBarIcon() const { return m_taskBarIcon; }
    QMXCtrlWin* GetToolbar() const { return m_toolbar; }
    QMXPopup* GetPopup() const { return m_popup; }
    QMXSkypeIF* GetSkypeIF() const { return m_skype.get(); }
    QMXRecorder* GetRecorder() const { return m_recorder.get(); }

    int RunSystemCommand(const wxString& command, const wxString& params);
    void ShowConfigDialog();
    // Asks the service for the current version: 1 when a newer one is known
    // (version and description hold it; the notice or the download has
    // been started), 0 when this one is current, -2 when the service cannot
    // be reached, -1 on other failures. Any thread.
    int CheckForUpdates(wxString& version, wxString& description);
    // Logs the service's version; true once a newer one has been seen (it
    // stays known for the run). Any thread.
    bool IsNewerVersion(const wxString& version);
    bool IsUpdateAvailable() const;
    wxString NewVersion() const;
    // Checks the downloaded installer's signature and starts it: 0 or -1.
    // GUI thread.
    int StartUpdateInstaller(const wxString& installerPath);
    // Starts the local web API and the front end's launcher unless they
    // run: 0, or -1 (logged; both stopped).
    int StartHTTPD(bool showError);
    void StopHTTPD();
    void SetStatusText(const wxString& text, const wxString& link);
    void OpenLink(const wxString& url);

    // True when this start ended without a failure: it handed its word over
    // to the running instance, had nothing to stop, or was asked to exit
    // before it was up.
    static bool EndedCleanly() { return s_endedCleanly; }

    // The update timer's next one-shot period after it fired: 0 stops it.
    static int NextUpdateTimerPeriod(bool callBeingRecorded, bool checkFailed);
    // The first check's delay after start-up (a test may shorten it).
    static int FirstUpdateCheckDelay();

protected:
    virtual void OnUpdateTimer(wxTimerEvent& event);

private:
    // The start-up and its phases; false when the program must end.
    bool Start();
    bool ClaimInstance();
    void ListenForLaterStarts();
    bool PrepareToolkit();
    bool OpenStorage();
    bool CreateComponents();
    bool ImportLegacyLibrary();
    void BeginRunning();
    bool ReplaceUnreadableDatabase();
    // The fatal box, with the reason below its text; returns false.
    bool FatalBox(const wxString& reason = wxString());
    void OnExitDuringStart(wxThreadEvent& event);
    bool LoadImages();
    bool CreateWindows();
    void DestroyWindows();
    bool CreateSkypeLink();
    void WatchApplicationStreams();
    // Where calls are recorded from now. Any thread.
    CallSource CurrentCallSource() const;
    // The tray and the toolbar say it again (the source changed).
    void ShowCallSource();
    void SetSoundServerUp(bool up);
    // Skype is not installed: runs on with the sound server when one
    // answers (the first start then records other applications' calls).
    bool RunWithoutSkype();
    void MarkWelcomePending();
    void CreateConverter();
    void CreateUploader();
    void CreateTranscription();
    void ConnectDynamicCommands();
    int StartWebApi();
    void DisconnectDynamicCommands();

    void OnExitCommand(wxThreadEvent& event);
    void OnFocus(wxThreadEvent& event);
    void OnShowMessage(wxThreadEvent& event);
    void OnSkypeCommand(wxThreadEvent& event);
    void OnStartRecording(wxThreadEvent& event);
    void OnStopRecording(wxThreadEvent& event);
    void OnPauseRecording(wxThreadEvent& event);
    void OnOpenBrowser(wxThreadEvent& event);
    void OnOpenFolder(wxThreadEvent& event);
    void OnShowConfig(wxThreadEvent& event);
    void OnStopHttpd(wxThreadEvent& event);
    void OnDownloadUpdate(wxThreadEvent& event);
    void OnInstallUpdate(wxThreadEvent& event);
    void OfferUpdate(const wxString& version, const wxString& description);
    void ForgetFinishedDownload();
    bool InstallerWaits() const;
    void StopDownload();
    void OnSetTrayTooltip(wxThreadEvent& event);

    // Components, in the order they are created. Those not listed yet plug in
    // at the marked steps of OnInit and OnExit.
    std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;
    std::unique_ptr<QMXDDEServer> m_ddeServer;
    std::shared_ptr<GuiUserPrompts> m_prompts;  // the folder chooser and message box for storage
    std::unique_ptr<QMXDB> m_db;
    QMXCtrlWin* m_toolbar = nullptr;          // the top window; destroyed by the exit command
    QMXTaskBarIcon* m_taskBarIcon = nullptr;  // deleted by the exit command
    QMXPopup* m_popup = nullptr;              // destroyed by the exit command
    std::unique_ptr<QMXRecorder> m_recorder;
    std::unique_ptr<ApplicationRecording> m_applicationRecording;  // GUI thread
    std::unique_ptr<ApplicationStreamWatch> m_streamWatch;
    std::unique_ptr<MP3Converter> m_converter;
    // Set when the speech model is installed.
    std::unique_ptr<transcription::TranscriptionQueue> m_transcription;
    std::unique_ptr<QMXUploader> m_uploader;
    std::unique_ptr<AppSkypeHost> m_skypeHost;  // outlives the Skype link
    std::unique_ptr<QMXSkypeIF> m_skype;
    MainThreadCalls m_webApiCalls;       // the web API's requests for the GUI thread
    std::unique_ptr<QMXHTTPD> m_httpd;  // while the local web API runs
    std::unique_ptr<QMXXULIF> m_xulif;  // the front end's launcher, with the web API

    AppLog m_log;
    AppCrashReport m_crashReport;
    wxTimer m_updateTimer;
    mutable std::mutex m_updateLock;  // guards m_updateAvailable and m_newVersion
    bool m_updateAvailable = false;
    wxString m_newVersion;
    wxString m_installerPath;                         // GUI thread: the verified installer
    wxString m_installerVersion;                      // GUI thread: the version it installs
    bool m_installPromptOpen = false;                 // GUI thread: its install page is shown
    std::unique_ptr<DownloadThread> m_downloadThread;  // GUI thread
    wxString m_dataFolder;
    bool m_firstRun = false;
    bool m_dynamicCommandsConnected = false;
    wxImage m_smallImage;
    wxImage m_mediumImage;
    wxImage m_logoImage;
    wxIcon m_appIcon;
    wxString m_lastMessage;
    bool m_exitRequested = false;  // during the start-up
    // Written on the GUI thread, read by the web API's thread too.
    std::atomic<bool> m_soundServerUp{false};  // the sound server answers
    std::atomic<bool> m_skypeMissing{false};   // Skype was not found at the start
    static bool s_endedCleanly;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(QMXAppMain);
