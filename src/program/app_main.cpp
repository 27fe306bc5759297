#include "program/app_main.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <csignal>

#include <wx/snglinst.h>

#include "app/app_commands.h"
#include "app/instance_link.h"
#include "app/links.h"
#include "app/notifications.h"
#include "app/product.h"
#include "app/web_access.h"
#include "frontend/xul_if.h"
#include "platform/data_folder.h"
#include "program/app_skype_host.h"
#include "storage/settings_summary.h"
#include "mp3/mp3_converter.h"
#include "platform/desktop_open.h"
#include "service/update_download.h"
#include "service/uploader.h"
#include "recording/application_recording.h"
#include "recording/recorder.h"
#include "recording/recovery.h"
#include "recording/sound_server_capture.h"
#include "platform/private_folder.h"
#include "platform/window_title.h"
#include "platform/utf8_names.h"
#include "skype/dbus_skype_transport.h"
#include "skype/skype_if.h"
#include "storage/database.h"
#include "storage/legacy_index.h"
#include "storage/settings.h"
#include "transcription/pocketsphinx_engine.h"
#include "transcription/transcription_queue.h"
#include "ui/ctrl_win.h"
#include "ui/dir_dialog.h"
#include "ui/embedded_image.h"
#include "ui/html_pages.h"
#include "ui/html_win.h"
#include "ui/launch_progress.h"
#include "ui/modal_windows.h"
#include "ui/popup.h"
#include "ui/settings_dlg.h"
#include "ui/tray_icon.h"
#include "webapi/httpd.h"

namespace {

// What an earlier run left unfinished in the recordings folder, and in the
// rescue folder where recordings go when that folder cannot take them.
std::vector<recording::RecoveredRecording> RecoverUnfinishedRecordings(QMXDB& db)
{
    std::vector<recording::RecoveredRecording> recovered =
        recording::RecoverUnfinishedRecordings(db, QMXSettings::Get()->GetRecordDir());
    const wxString rescue = QMXRecorder::RescueFolder();
    if (wxDirExists(rescue)) {
        const std::vector<recording::RecoveredRecording> rescued = recording::RecoverUnfinishedRecordings(db, rescue);
        recovered.insert(recovered.end(), rescued.begin(), rescued.end());
    }
    return recovered;
}

// The settings fields the windows read, from the process-wide settings
// object (thread-safe, so the notices may read them from any thread).
UiSettings WindowSettings()
{
    UiSettings s;
    s.notificationsDisabled = [] { QMXSettings* q = QMXSettings::Get(); return q && q->GetDisableNotifications(); };
    s.setNotificationsDisabled = [](bool v) { if (QMXSettings* q = QMXSettings::Get()) q->SetDisableNotifications(v); };
    s.browserUi = [] { QMXSettings* q = QMXSettings::Get(); return !q || q->GetBrowserUi(); };
    s.httpPort = [] { QMXSettings* q = QMXSettings::Get(); return q ? long(q->GetHttpPort()) : 0L; };
    s.recordDir = [] { QMXSettings* q = QMXSettings::Get(); return q ? q->GetRecordDir() : wxString(); };
    return s;
}

// Present while a first start has not got through: one that ended early (no
// call source, the user quit, a failure) has already made the database, and
// the next start must still count as the first, with its welcome page.
wxString WelcomePendingFile(const wxString& dataFolder)
{
    return wxFileName(dataFolder, ".welcome-pending").GetFullPath();
}

const char* const kWithoutSkypeNotice =
    "<b>Ready to record calls.</b> Skype was not found: the calls of other applications "
    "(browsers, meeting and messenger clients) are recorded from the sound server.";

}  // namespace

wxBEGIN_EVENT_TABLE(QMXAppMain, wxApp)
    EVT_TIMER(wxID_ANY, QMXAppMain::OnUpdateTimer)
    EVT_APP_COMMAND(CMD_START_RECORDING, QMXAppMain::OnStartRecording)
    EVT_APP_COMMAND(CMD_STOP_RECORDING, QMXAppMain::OnStopRecording)
    EVT_APP_COMMAND(CMD_PAUSE_RECORDING, QMXAppMain::OnPauseRecording)
    EVT_APP_COMMAND(CMD_OPEN_BROWSER, QMXAppMain::OnOpenBrowser)
    EVT_APP_COMMAND(CMD_OPEN_FOLDER, QMXAppMain::OnOpenFolder)
    EVT_APP_COMMAND(CMD_SHOW_CONFIG, QMXAppMain::OnShowConfig)
    EVT_APP_COMMAND(CMD_STOP_HTTPD, QMXAppMain::OnStopHttpd)
    EVT_APP_COMMAND(CMD_DOWNLOAD_UPDATE, QMXAppMain::OnDownloadUpdate)
    EVT_APP_COMMAND(CMD_INSTALL_UPDATE, QMXAppMain::OnInstallUpdate)
    EVT_APP_COMMAND(CMD_SET_TRAY_TOOLTIP, QMXAppMain::OnSetTrayTooltip)
wxEND_EVENT_TABLE()

bool QMXAppMain::s_endedCleanly = false;

QMXAppMain::QMXAppMain() : m_updateTimer(this, wxID_ANY) {}

// Not shown when the start-up ends because an exit was asked for.
bool QMXAppMain::FatalBox(const wxString& reason)
{
    if (m_exitRequested)
        return false;
    wxString text = "Initialization failed, exiting";
    if (!reason.empty())
        text += "\n\n" + reason;
    wxMessageBox(text, "Message", wxOK | wxCENTRE);
    return false;
}

bool QMXAppMain::OnInit()
{
    platform::UseUtf8Names();
    // No window asks for idle time or for interface updates on idle (the
    // tools are enabled as the recording moves on): without this every
    // wake-up of the event loop, such as the meters' reads while recording,
    // walks all windows for them.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    if (Start())
        return true;
    // wx calls OnExit only after a successful start; what a failed one built
    // (windows and tray icon, the Skype link, the database) is taken down here.
    OnExit();
    return false;
}

// The start-up, in phases; each later component plugs into the phase that
// names it, in the order its comment gives.
bool QMXAppMain::Start()
{
    // Until the log file is opened, lines go to the standard error stream.
    m_log.InstallStandardError();
    m_dataFolder = platform::DataFolder();
    // Decided before anything is created: the database is made later.
    m_firstRun = !QMXDB::HoldsDatabase(QMXDB::FilePath(m_dataFolder)) || wxFileExists(WelcomePendingFile(m_dataFolder));

    if (!ClaimInstance())
        return false;
    if (m_firstRun)
        MarkWelcomePending();
    // Each phase shows the fatal box itself where one is due.
    const bool started = PrepareToolkit() && OpenStorage() && CreateComponents();
    if (m_exitRequested) {
        s_endedCleanly = true;
        return false;
    }
    if (!started)
        return false;
    BeginRunning();
    return true;
}

void QMXAppMain::MarkWelcomePending()
{
    const wxString marker = WelcomePendingFile(m_dataFolder);
    wxFile file;
    if (!platform::MakePrivateFolder(m_dataFolder) || !file.Create(marker, true, wxS_IRUSR | wxS_IWUSR))
        wxLogWarning("could not note the welcome page as pending in %s", marker);
}

// One instance per user: a second start hands its word over to the running
// one and ends; the first one listens for the words of later starts.
bool QMXAppMain::ClaimInstance()
{
    const wxString firstArgument = argc > 1 ? argv[1] : wxString();
    const wxString word = firstArgument.empty() ? wxString("focus") : firstArgument;
    // "exit" only looks: with nothing to stop it makes nothing.
    const bool onlyLooking = firstArgument == "exit";
    InstanceClaim claim = ::ClaimInstance(product::InstanceName(), word, !onlyLooking);
    switch (claim.outcome) {
    case InstanceClaim::HandedOver:
    case InstanceClaim::NoneRunning:
        s_endedCleanly = true;
        return false;
    case InstanceClaim::HandOverFailed:
        wxLogError("%s", claim.failure);
        return false;
    case InstanceClaim::Claimed:
        break;
    }
    m_instanceChecker = std::move(claim.lock);
    if (onlyLooking) {
        s_endedCleanly = true;
        return false;
    }

    // A crash of an earlier run is reported with the log and the database as
    // that run left them: gathered before this run opens either.
    m_crashReport.FindPending(m_dataFolder);
    // The log file is opened now, whatever the setting says, so that every
    // later start-up step (and what the instance check found) is in it.
    OpenLog(true);
    for (const wxString& warning : claim.warnings)
        wxLogWarning("%s", warning);

    appcmd::SetApplicationTarget(this);
    // Until the program runs, an exit request ends the start-up.
    Bind(CMD_EXIT, &QMXAppMain::OnExitDuringStart, this);
    ListenForLaterStarts();
    return true;
}

// Runs inside a modal window of the start-up (the folder chooser, the
// database question): their loops are the only ones before the program runs.
void QMXAppMain::OnExitDuringStart(wxThreadEvent&)
{
    wxLogMessage("Exiting");
    m_exitRequested = true;
    if (m_prompts)
        m_prompts->Shutdown();
    EndModalWindows();
}

// Later starts hand their word over on the socket; without it they cannot
// reach this instance, which the log says.
void QMXAppMain::ListenForLaterStarts()
{
    wxString problem;
    const wxString socketPath = InstanceSocketPath(true, &problem);
    if (socketPath.empty()) {
        wxLogError("no hand-over channel for later starts: %s", problem);
        return;
    }
    m_ddeServer = std::make_unique<QMXDDEServer>();
    if (!m_ddeServer->Create(socketPath)) {
        wxLogError("no hand-over channel for later starts: cannot listen on %s", socketPath);
        m_ddeServer.reset();
    }
}

// Fatal exceptions, the pictures and the names the toolkit keeps.
bool QMXAppMain::PrepareToolkit()
{
    m_crashReport.CatchFatalSignals(m_dataFolder);
    wxInitAllImageHandlers();
    if (!LoadImages())
        return FatalBox("the program's pictures cannot be read");
    SetAppName(product::kAppName);
    SetVendorName(product::kVendorName);
    return true;
}

// The database, then the settings: legacy import or defaults, the row, and
// the recordings folder (which may ask the user).
bool QMXAppMain::OpenStorage()
{
    m_prompts = GuiUserPrompts::Install(m_appIcon);
    m_db = std::make_unique<QMXDB>();
    if (m_db->Open() < 0 && !ReplaceUnreadableDatabase())
        return false;
    QMXSettings* settings = QMXSettings::Get();
    if (!settings || settings->Init(m_db.get()) < 0) {
        // Quitting in the recordings folder's question is the user's choice,
        // not a failure.
        if (m_prompts->QuitChosen())
            m_exitRequested = true;
        return FatalBox("the settings cannot be loaded or saved in " + m_db->GetFileName());
    }
    return true;
}

// A database that exists but cannot be opened is the user's library: it is
// moved aside (kept) for a new one only when the user agrees, and what can
// still be read from it is carried into the new one; otherwise the program
// ends and changes nothing.
bool QMXAppMain::ReplaceUnreadableDatabase()
{
    const wxString file = QMXDB::FilePath(m_dataFolder);
    const wxString reason = m_db->GetOpenError();
    if (!QMXDB::HoldsDatabase(file)) {
        wxLogError("the library database %s cannot be created: %s", file, reason);
        return FatalBox("The library database " + file + " cannot be created: " + reason);
    }
    wxLogError("the library database %s cannot be opened: %s", file, reason);
    const wxString question = "The library database\n" + file + "\ncannot be opened: " + reason
                            + "\n\nMove it aside (it is kept, renamed with the time) and start with a "
                              "new library holding what can still be read from it?\nNo ends Tarnel and "
                              "leaves the file as it is.";
    wxGenericMessageDialog box(nullptr, question, product::kAppName, wxYES_NO | wxNO_DEFAULT | wxICON_ERROR);
    box.SetEscapeId(wxID_NO);
    if (box.ShowModal() != wxID_YES || m_exitRequested) {
        wxLogMessage("the library database was left as it is; exiting");
        return false;
    }
    wxString movedTo;
    if (const int error = QMXDB::MoveAside(file, time(nullptr), movedTo)) {
        wxLogError("could not move %s aside: %s", file, strerror(error));
        return FatalBox("The library database " + file + " cannot be moved aside: " + strerror(error));
    }
    wxLogWarning("the library database %s was moved aside as %s; starting with a new one", file, movedTo);
    m_db = std::make_unique<QMXDB>();
    if (m_db->Open() < 0)
        return FatalBox("The library database " + file + " cannot be created: " + m_db->GetOpenError());
    // Without the old settings this is a first run again.
    m_firstRun = m_db->CarryOver(movedTo).settingsRows == 0;
    return true;
}

// The long-lived components, in this order: the legacy index import, the
// windows, the recorder, the Skype link(, the uploader, the MP3 converter,
// the local web API). False ends the start-up; the steps that want the
// fatal box show it themselves.
bool QMXAppMain::CreateComponents()
{
    if (!ImportLegacyLibrary())
        return false;
    if (!CreateWindows())
        return FatalBox("the windows cannot be created");
    // The recorder; what an earlier run left unfinished is repaired and
    // listed first.
    m_recorder = std::make_unique<QMXRecorder>(*m_db);
    recording::NotifyRecovered(RecoverUnfinishedRecordings(*m_db));
    // The Skype link's failures end the start-up without the box.
    if (!CreateSkypeLink())
        return false;
    WatchApplicationStreams();
    CreateConverter();
    CreateUploader();
    CreateTranscription();
    // The front end's package (window file and application file) is ours
    // to lay out; the launcher only rewrites the window file.
    LayOutFrontEndPackage(m_dataFolder);
    if (StartHTTPD(false) < 0) {
        wxLogError("could not start httpd");
        return FatalBox();
    }
    return true;
}

// A library kept by an earlier version moves into the records table once;
// one that cannot be read ends the start-up after its error window (going on
// would hide the user's recordings).
bool QMXAppMain::ImportLegacyLibrary()
{
    IndexerHost host;
    host.dataFolder = m_dataFolder;
    host.recordDir = QMXSettings::Get()->GetRecordDir();
    host.showLoadError = [this] {
        HtmlWinHost window;
        window.logo = m_logoImage;
        window.icon = m_appIcon;
        window.openLink = [this](const wxString& url) { OpenLink(url); };
        ShowHtmlPage(htmlpages::IndexFail(m_log.FileName().GetFullPath()), window);
    };
    if (QMXIndexer(*m_db, std::move(host)).Init() < 0) {
        wxLogError("could not initialize indexer");
        return false;
    }
    return true;
}

// The MP3 converter: the recorder hands it new recordings when MP3 is the
// chosen format, and the library asks it whether a record may be renamed.
// Conversions an earlier run did not finish (and those of the recordings
// repaired above) are queued again first.
void QMXAppMain::CreateConverter()
{
    m_converter = std::make_unique<MP3Converter>(*m_db);
    m_converter->Init();
    m_converter->ResumeInterrupted(QMXSettings::Get()->GetRecordDir());
    m_recorder->SetMp3Converter(
        [converter = m_converter.get()](const wxFileName& wav, bool deleteWav) { return converter->Convert(wav, deleteWav); });
    m_db->SetConversionQueuedCheck(
        [converter = m_converter.get()](const wxString& baseName) { return converter->IsQueued(baseName); });
}

// The transcription queue, when the speech model is installed: new
// recordings (while the setting is on) and the front end's requests, after
// what an earlier run left asked for.
void QMXAppMain::CreateTranscription()
{
    const wxString model = transcription::DefaultModelFolder();
    if (!transcription::ModelInstalled(model)) {
        wxLogMessage("recordings are not transcribed: no speech model in %s (package pocketsphinx-en-us)", model);
        return;
    }
    m_transcription = std::make_unique<transcription::TranscriptionQueue>(
        *m_db, transcription::EngineTranscriber(
                   [model](wxString& why) { return transcription::OpenPocketSphinx(model, why); }));
    m_transcription->SetRecordingCheck([recorder = m_recorder.get()] { return recorder->IsRecording(); });
    m_recorder->SetTranscription([queue = m_transcription.get()] { queue->Wake(); });
    m_transcription->Start();
}

// The uploader: new recordings (when the settings ask), MP3s made for an
// upload, the front end's uploads; Skype's calls pause it.
void QMXAppMain::CreateUploader()
{
    m_uploader = std::make_unique<QMXUploader>(*m_db, m_converter.get());
    if (m_uploader->Init() < 0)
        wxLogError("could not initialize uploader");
    // Both hand over on the GUI thread, which must not wait for the service.
    auto upload = [uploader = m_uploader.get()](const UploadRequest& request) {
        uploader->UploadFileLater(request);
        return 0;
    };
    m_recorder->SetUploader(upload);
    m_converter->SetUploader(upload);
    m_skype->SetUploadHooks([uploader = m_uploader.get()] { uploader->Pause(); },
                            [uploader = m_uploader.get()] { uploader->Resume(); });
}

// The program runs: the platform summary, the log by the loaded setting,
// the update timer, the commands, the tray picture and the toolbar(, the
// first-run page), then the question about an earlier crash's report.
void QMXAppMain::BeginRunning()
{
    Unbind(CMD_EXIT, &QMXAppMain::OnExitDuringStart, this);
    QMXSettings* settings = QMXSettings::Get();
    LogPlatformInfo();
    OpenLog(settings->GetLoggingStatus());
    if (settings->GetAutoUpdate())
        m_updateTimer.StartOnce(FirstUpdateCheckDelay());

    // A session that ends the program with a signal gets the exit sequence
    // too, so a running recording is saved.
    ConnectDynamicCommands();
    SetSignalHandler(SIGTERM, [](int) { appcmd::Post(CMD_EXIT); });
    SetSignalHandler(SIGINT, [](int) { appcmd::Post(CMD_EXIT); });

    ShowCallSource();
    if (m_skypeMissing)
        m_taskBarIcon->ShowMessage(kWithoutSkypeNotice, callsource::StateText(CallSource::SoundServer));
    // The toolbar comes up by itself only when the user wants it shown
    // (it also comes with a recording then); the tray brings it otherwise.
    if (settings->GetShowToolbar())
        m_toolbar->Show();

    // A first run opens the welcome page; the Skype link sets speaker_mute
    // from Skype's version.
    if (m_firstRun) {
        const wxString url = webaccess::FrontEndPageUrl("firstrun.php", settings->GetHttpPort());
        if (m_xulif && m_xulif->OpenUrl(url, false) < 0) {
            wxLogError("OpenUrl failed, stopping httpd");
            appcmd::Post(CMD_STOP_HTTPD);
        }
        m_skype->SetFirstRun(true);
    }
    // This start got through: the welcome page is not owed any more.
    if (const wxString marker = WelcomePendingFile(m_dataFolder); wxFileExists(marker))
        wxRemoveFile(marker);
    // Asked once the event loop runs; the program's exit ends the question
    // and keeps the report for the next start.
    CallAfter([this] { m_crashReport.Offer(m_appIcon, [this] { return m_toolbar == nullptr; }); });
    CrashIfTestAsks();
}

void QMXAppMain::LogPlatformInfo()
{
    const SettingsValues settings = QMXSettings::Get()->Snapshot();
    if (!settings.loggingStatus)
        return;
    const wxString runtime = m_xulif ? m_xulif->GetBrowserExecutable() : wxString();
    for (const wxString& line : SettingsSummary(settings, wxGetOsDescription(), m_xulif ? &runtime : nullptr))
        wxLogMessage("%s", line);
}

// Other applications' calls: the sound server's streams are followed on
// libpulse's thread and handed to the GUI thread, where the setting decides.
void QMXAppMain::WatchApplicationStreams()
{
    m_applicationRecording = std::make_unique<ApplicationRecording>(*m_recorder);
    m_applicationRecording->SetSkypeCallCheck([this] { return m_skype && m_skype->InCall(); });
    m_applicationRecording->SetRuleLookup([this](const wxString& handle) {
        std::optional<ContactRule> rule;
        if (m_db)
            m_db->GetContactRule(handle, rule);
        return rule;
    });
    m_applicationRecording->SetWindowTitleLookup(platform::WindowTitleOfProcess);
    // After the tracker has finished the Skype call's recording.
    m_skype->SetCallsEndedHook([this] {
        CallAfter([this] {
            if (m_applicationRecording)
                m_applicationRecording->OnSkypeCallsEnded();
        });
    });
    m_streamWatch = std::make_unique<ApplicationStreamWatch>([this](const ApplicationStreamEvent& event) {
        CallAfter([this, event] {
            if (event.kind == ApplicationStreamEvent::kServerFound || event.kind == ApplicationStreamEvent::kServerLost)
                SetSoundServerUp(event.kind == ApplicationStreamEvent::kServerFound);
            if (m_applicationRecording)
                m_applicationRecording->OnStreamEvent(event);
        });
    });
    if (!m_streamWatch->Start())
        wxLogError("could not start watching the sound server");
}

CallSource QMXAppMain::CurrentCallSource() const
{
    return callsource::Current(m_skype && m_skype->IsConnected(), m_soundServerUp);
}

void QMXAppMain::ShowCallSource()
{
    if (m_taskBarIcon)
        m_taskBarIcon->UpdateStatusIcon();
    if (m_toolbar)
        m_toolbar->ShowCallSource(CurrentCallSource());
}

void QMXAppMain::SetSoundServerUp(bool up)
{
    if (m_soundServerUp.exchange(up) != up)
        ShowCallSource();
}

bool QMXAppMain::RunWithoutSkype()
{
    wxString why;
    if (!soundserver::Probe(&why)) {
        wxLogMessage("no sound server either (%s)", why);
        return false;
    }
    m_skypeMissing = true;
    m_soundServerUp = true;
    wxLogMessage("Skype was not found: recording calls from the sound server, and looking for Skype every minute");
    // A new user without Skype has nothing else to record: other
    // applications' calls are recorded until the welcome page turns it off.
    if (m_firstRun && m_db->SetApplicationRecording(true, QMXSettings::Get()->GetRecordApplicationNames()) < 0)
        wxLogError("could not turn on the recording of other applications");
    return true;
}

bool QMXAppMain::CreateSkypeLink()
{
    m_skypeHost = std::make_unique<AppSkypeHost>(m_logoImage, m_appIcon, [this] { ExitMainLoop(); });
    m_skypeHost->SetDatabase(m_db.get());
    AppSkypeHost::CallSourceHooks hooks;
    hooks.runWithoutSkype = [this] { return RunWithoutSkype(); };
    hooks.soundServerReady = [this] { return CurrentCallSource() == CallSource::SoundServer; };
    hooks.sourceChanged = [this] { ShowCallSource(); };
    m_skypeHost->SetCallSourceHooks(std::move(hooks));
    m_skype = std::make_unique<QMXSkypeIF>(std::make_unique<DBusSkypeTransport>(), *m_skypeHost,
                                           *m_skypeHost);
    // The call tracker drives the recorder; the recorder asks the tracker
    // what the call was and which device Skype uses.
    m_skype->SetRecorder(m_recorder.get());
    m_recorder->SetCallInfoSource(m_skype.get());
    m_recorder->SetAudioInDeviceSource([link = m_skype.get()] { return link->GetAudioInDevice(); });
    if (m_skype->Init() < 0) {
        wxLogError("SkypeIF initialization failed");
        return false;
    }
    return true;
}

bool QMXAppMain::CreateWindows()
{
    CtrlWinHost toolbarHost;
    toolbarHost.settings = WindowSettings();
    toolbarHost.appIcon = m_appIcon;
    toolbarHost.openLink = [this](const wxString& url) { OpenLink(url); };
    m_toolbar = new QMXCtrlWin(toolbarHost);
    SetTopWindow(m_toolbar);

    TrayIconHost trayHost;
    trayHost.settings = WindowSettings();
    trayHost.isConnected = [this] { return m_skype && m_skype->IsConnected(); };
    trayHost.soundServerAnswers = [this] { return m_soundServerUp.load(); };
    trayHost.isRecording = [this] { return m_recorder && m_recorder->IsRecording(); };
    trayHost.lastMessage = [this] { return m_lastMessage; };
    trayHost.updateAvailable = [this] { return IsUpdateAvailable(); };
    trayHost.installerPath = [this] { return m_installerPath; };
    trayHost.startInstaller = [this](const wxString& path) { return StartUpdateInstaller(path); };
    trayHost.runSystemCommand = [this](const wxString& c, const wxString& p) { return RunSystemCommand(c, p); };
    trayHost.openLink = [this](const wxString& url) { OpenLink(url); };
    trayHost.showConfigDialog = [this] { ShowConfigDialog(); };
    trayHost.setContactRule = [this](const wxString& rule, const wxString& handle, const wxString& name) {
        if (m_skypeHost)
            m_skypeHost->SetRuleFromPrompt(rule, handle, name);
    };
    trayHost.checkForUpdates = [this] {
        wxString version, description;
        return CheckForUpdates(version, description);
    };
    trayHost.isUploading = [this] { return m_uploader && m_uploader->IsUploading(); };
    trayHost.isUploadPaused = [this] { return m_uploader && m_uploader->IsPaused(); };
    trayHost.toggleUploadPause = [this] {
        if (m_uploader)
            m_uploader->TogglePause();
    };
    trayHost.trayImage = m_smallImage;
    trayHost.htmlWin.logo = m_logoImage;
    trayHost.htmlWin.icon = m_appIcon;
    trayHost.htmlWin.openLink = trayHost.openLink;
    m_taskBarIcon = new QMXTaskBarIcon(trayHost);
    notify::SetNotifier(m_taskBarIcon);

    m_popup = new QMXPopup([this](const wxString& href) {
        if (m_taskBarIcon)
            m_taskBarIcon->HandleLink(href);
    }, m_mediumImage);
    return true;
}

// Top-level windows are destroyed at the next idle time; the tray icon leaves
// the tray at once, after it stopped being the notifier, and is deleted once
// none of its handlers runs.
void QMXAppMain::DestroyWindows()
{
    if (m_popup) {
        m_popup->Destroy();
        m_popup = nullptr;
    }
    if (m_toolbar) {
        m_toolbar->Destroy();
        m_toolbar = nullptr;
    }
    notify::SetNotifier(nullptr);
    if (m_taskBarIcon) {
        m_taskBarIcon->Dispose();
        m_taskBarIcon = nullptr;
    }
}

bool QMXAppMain::LoadImages()
{
    m_smallImage = EmbeddedImage("tray.png");
    m_mediumImage = EmbeddedImage("popup_icon.png");
    m_logoImage = EmbeddedImage("logo.png");
    if (!m_smallImage.IsOk() || !m_mediumImage.IsOk() || !m_logoImage.IsOk())
        return false;
    m_appIcon.CopyFromBitmap(wxBitmap(m_smallImage));
    return true;
}

void QMXAppMain::OpenLog(bool enable)
{
    m_log.Open(enable, m_dataFolder);
}

void QMXAppMain::ConnectDynamicCommands()
{
    Bind(CMD_EXIT, &QMXAppMain::OnExitCommand, this);
    Bind(CMD_FOCUS, &QMXAppMain::OnFocus, this);
    Bind(CMD_SKYPE_ATTACHED, &QMXAppMain::OnSkypeCommand, this);
    Bind(CMD_SKYPE_REFUSED, &QMXAppMain::OnSkypeCommand, this);
    Bind(CMD_SKYPE_AVAILABLE, &QMXAppMain::OnSkypeCommand, this);
    Bind(CMD_SKYPE_NOTIFICATION, &QMXAppMain::OnSkypeCommand, this);
    Bind(CMD_SHOW_MESSAGE, &QMXAppMain::OnShowMessage, this);
    m_dynamicCommandsConnected = true;
}

void QMXAppMain::DisconnectDynamicCommands()
{
    if (!m_dynamicCommandsConnected)
        return;
    Unbind(CMD_EXIT, &QMXAppMain::OnExitCommand, this);
    Unbind(CMD_FOCUS, &QMXAppMain::OnFocus, this);
    Unbind(CMD_SKYPE_ATTACHED, &QMXAppMain::OnSkypeCommand, this);
    Unbind(CMD_SKYPE_REFUSED, &QMXAppMain::OnSkypeCommand, this);
    Unbind(CMD_SKYPE_AVAILABLE, &QMXAppMain::OnSkypeCommand, this);
    Unbind(CMD_SKYPE_NOTIFICATION, &QMXAppMain::OnSkypeCommand, this);
    Unbind(CMD_SHOW_MESSAGE, &QMXAppMain::OnShowMessage, this);
    m_dynamicCommandsConnected = false;
}

void QMXAppMain::OnExitCommand(wxThreadEvent&)
{
    wxLogMessage("Exiting");
    DisconnectDynamicCommands();
    DestroyWindows();
    // A modal window (about box, upload warning, a Skype page) ends as if
    // cancelled; its code goes on once this handler has returned.
    EndModalWindows();
    // A recorded call's recording ends through the Skype link, which
    // finishes the recorder; a recording without a call (the user's, on the
    // sound card) is finished here. Each is finished once.
    if (m_skype && m_skype->IsRecording())
        m_skype->StopRecording(wxString());
    if (m_recorder && m_recorder->IsRecording())
        m_recorder->FinishRecording();

    // The toolkit ends the event loop when the last top-level window is gone;
    // with none left to go, end it here.
    if (wxTopLevelWindows.IsEmpty())
        ExitMainLoop();
}

int QMXAppMain::OnExit()
{
    // A thread waiting for the folder chooser or a system command is
    // released before it is waited for.
    if (m_prompts)
        m_prompts->Shutdown();
    StopSystemCommands();
    m_crashReport.Shutdown();
    m_webApiCalls.Shutdown();
    m_streamWatch.reset();
    m_applicationRecording.reset();
    // Browser channel, HTTP server, update download and Skype link go first;
    // a request of the web API that waits for the service ends at once.
    m_xulif.reset();
    if (m_uploader)
        m_uploader->StopTransfers();
    m_httpd.reset();
    StopDownload();
    appcmd::SetApplicationTarget(nullptr);
    DestroyWindows();  // only when the loop ended without the exit command
    if (m_recorder) {
        m_recorder->SetCallInfoSource(nullptr);
        m_recorder->SetAudioInDeviceSource(nullptr);
        m_recorder->SetMp3Converter(nullptr);
        m_recorder->SetUploader(nullptr);
        m_recorder->SetTranscription(nullptr);
    }
    // A running transcription stops between two blocks; it is made again
    // at the next start.
    m_transcription.reset();
    if (m_skype)
        m_skype->SetUploadHooks(nullptr, nullptr);
    // A running conversion stops between two blocks (its partial file goes)
    // rather than holding the exit for a long recording.
    if (m_converter) {
        m_converter->Shutdown();
        m_converter->SetUploader(nullptr);
    }
    if (m_db)
        m_db->SetConversionQueuedCheck(nullptr);
    m_skype.reset();
    m_skypeHost.reset();
    m_log.Close();
    m_recorder.reset();
    m_instanceChecker.reset();
    // Indexer, uploader: a running upload ends where it is (its record stays
    // not uploaded).
    m_uploader.reset();
    m_ddeServer.reset();
    QMXSettings::Delete();
    m_db.reset();
    m_prompts.reset();
    m_converter.reset();
    if (m_updateTimer.IsRunning())
        m_updateTimer.Stop();
    return 0;
}

// Runs inside the fatal-signal handler: only async-signal-safe work.
void QMXAppMain::OnFatalException()
{
    AppCrashReport::WriteContext();
}

void QMXAppMain::OnFocus(wxThreadEvent&)
{
    if (!m_toolbar)
        return;
    m_toolbar->Show();
    m_toolbar->Raise();
    m_toolbar->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

void QMXAppMain::OnShowMessage(wxThreadEvent& event)
{
    if (!m_popup)
        return;
    m_popup->ShowText(event.GetString());
    m_lastMessage = event.GetString();
}

void QMXAppMain::OnSkypeCommand(wxThreadEvent& event)
{
    if (m_skype)
        m_skype->OnLinkCommand(event.GetEventType(), event.GetString());
}

void QMXAppMain::OnStartRecording(wxThreadEvent&)
{
    // The record prompt of an application's call was accepted.
    if (m_applicationRecording && m_applicationRecording->AcceptOffer())
        return;
    if (m_skype)
        m_skype->StartRecordingByUser();
}

void QMXAppMain::OnStopRecording(wxThreadEvent& event)
{
    if (m_skype)
        m_skype->OnStopRequest(unsigned(event.GetInt()));
}
void QMXAppMain::OnPauseRecording(wxThreadEvent&)
{
    if (m_recorder)
        m_recorder->Pause();
}

void QMXAppMain::OnOpenFolder(wxThreadEvent&)
{
    RunSystemCommand(QMXSettings::Get()->GetRecordDir(), wxString());
}

// Opens a page of the front end (the records page when the command names
// none), starting the local web API and the launcher first when needed.
void QMXAppMain::OnOpenBrowser(wxThreadEvent& event)
{
    if (!m_httpd && StartHTTPD(true) < 0)
        wxLogError("StartHTTPD failed");
    if (!m_xulif)
        return;
    wxString url = event.GetString();
    if (url.empty())
        url = webaccess::FrontEndPageUrl("records.php", QMXSettings::Get()->GetHttpPort());
    if (m_xulif->OpenUrl(url, true) < 0)
        wxLogError("OpenUrl failed");
}

void QMXAppMain::OnShowConfig(wxThreadEvent&)
{
    ShowConfigDialog();
}

// One dialog at a time: a request while it is open raises it.
void QMXAppMain::ShowConfigDialog()
{
    SettingsDlgHost host;
    host.icon = m_appIcon;
    host.logFilePath = m_log.FileName().GetFullPath();
    host.isConnected = [this] { return m_skype && m_skype->IsConnected(); };
    host.openLog = [this](bool enable) { OpenLog(enable); };
    // These two run on the dialog's worker thread.
    host.associate = [uploader = m_uploader.get()](const wxString& user, const wxString& digest,
                                                   wxString& message) {
        return uploader ? uploader->Associate(user, digest, message) : -1;
    };
    host.checkForUpdates = [this] {
        wxString version, description;
        return CheckForUpdates(version, description);
    };
    if (QMXDB* db = m_db.get()) {
        host.listContactRules = [db](std::vector<ContactRuleRow>& rules) { return db->ListContactRules(rules); };
        // An empty name keeps the one stored with the rule.
        host.setContactRule = [db](const wxString& handle, ContactRule rule) {
            return db->SetContactRule(handle, rule, wxString());
        };
        host.deleteContactRule = [db](const wxString& handle) { return db->DeleteContactRule(handle); };
    }
    QMXSettingsDlg::ShowOrRaise(std::move(host));
}

// The local web API and the front end's launcher. The API's handlers run on
// the server's thread; what they need of the GUI thread (a command to
// Skype) is handed over and waited for.
int QMXAppMain::StartHTTPD(bool showError)
{
    if (!m_httpd && StartWebApi() < 0)
        return -1;
    if (m_xulif)
        return 0;
    FrontEndHost frontEnd;
    frontEnd.dataFolder = m_dataFolder;
    frontEnd.screenSize = [] {
        const wxSize size = wxGetDisplaySize();
        return std::make_pair(size.GetWidth(), size.GetHeight());
    };
    frontEnd.createProgress = [this] { return CreateLaunchProgress(m_appIcon); };
    m_xulif = std::make_unique<QMXXULIF>(std::move(frontEnd));
    if (m_xulif->Initialize(showError) < 0) {
        wxLogError("XULIF initialization failed");
        StopHTTPD();
        return -1;
    }
    return 0;
}

int QMXAppMain::StartWebApi()
{
    WebApiHost host;
    host.db = m_db.get();
    host.converter = m_converter.get();
    host.transcription = m_transcription.get();
    host.skypeConnected = [skype = m_skype.get()] { return skype && skype->IsConnected(); };
    host.callSource = [this] { return CurrentCallSource(); };
    host.skypeMissing = [this] { return m_skypeMissing && !(m_skype && m_skype->IsConnected()); };
    host.recording = [recorder = m_recorder.get()] { return recorder && recorder->IsRecording(); };
    host.statistics = [recorder = m_recorder.get()] { return recorder ? recorder->GetStatistics() : wxString(); };
    host.sendTestCall = [this] {
        int result = -1;
        m_webApiCalls.Run([&] { result = m_skype ? m_skype->sendTestCallCmd() : -1; });
        return result;
    };
    host.uploader = m_uploader.get();
    // On the web API's worker thread: the service is not waited for on the
    // GUI thread.
    host.checkForUpdates = [this](wxString& version, wxString& readMore) {
        return CheckForUpdates(version, readMore);
    };
    host.logFilePath = [this] { return m_log.FileName().GetFullPath(); };
    host.openWithDesktop = [](const wxString& target) { return ::RunSystemCommand(target, wxString()); };
    host.showInFolder = [](const wxString& file) {
        if (platform::ShowInFileManager(file) == 0)
            return 0;
        return ::RunSystemCommand(wxFileName(file).GetPath(), wxString());
    };
    m_httpd = std::make_unique<QMXHTTPD>(std::move(host));
    if (m_httpd->Initialize() < 0) {
        wxLogError("Initialize of HTTPD failed");
        StopHTTPD();
        return -1;
    }
    return 0;
}

// The notices link to the recordings folder, not to the front end's pages.
void QMXAppMain::StopHTTPD()
{
    QMXSettings::Get()->SetBrowserUi(false);
    // A handler waiting for the GUI thread is let go before its thread is
    // waited for.
    m_webApiCalls.CancelWaiting();
    m_httpd.reset();
    m_xulif.reset();
}

void QMXAppMain::OnStopHttpd(wxThreadEvent&)
{
    StopHTTPD();
}

void QMXAppMain::OnSetTrayTooltip(wxThreadEvent& event)
{
    if (m_taskBarIcon)
        m_taskBarIcon->SetStatusTooltip(event.GetString());
}

int QMXAppMain::RunSystemCommand(const wxString& command, const wxString& params)
{
    return ::RunSystemCommand(command, params);
}

void QMXAppMain::SetStatusText(const wxString& text, const wxString& link)
{
    ::SetStatusText(text, link);
}

void QMXAppMain::OpenLink(const wxString& url)
{
    ::OpenLink(url);
}
