/*
 * Runs the program's tray icon: it turns events into notices, keeps the picture and tooltip
 * current, and turns menu choices, clicks and notice links into application commands or calls on
 * m_host. A notice posts its HTML text as a command and, except for the latest-version one, puts
 * its title in the tooltip. The picture is a blend of a state badge and the tray image, and during
 * a recording a timer alternates it with a recording picture. Picture and tooltip are touched on
 * the GUI thread only, so calls from other threads queue themselves there. Windows opened from
 * here run through WhileModal, which lets Dispose postpone deletion until they have closed.
 */
#include "ui/tray_icon.h"

#include "app/html_text.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include "app/app_commands.h"
#include "app/contact_rule_link.h"
#include "app/links.h"
#include "app/product.h"
#include "app/web_access.h"
#include "storage/contact_rules.h"
#include "ui/embedded_image.h"
#include "platform/file_url.h"
#include "ui/image_blend.h"

namespace {

// Time between two swaps, not a whole blink: a full cycle of status and recording picture takes
// two ticks, 2000 ms.
constexpr int kBlinkPeriodMs = 1000;

// Which picture the next blink installs: the status image when true. Shared
// by the process and kept across recordings. GUI thread only.
bool blinkPhase = true;

wxString Tooltip(const wxString& title)
{
    return wxString(product::kAppName) + ": " + title;
}

}  // namespace

// The range entry sends every menu id from ID_START_RECORDING to ID_EXIT to OnMenuCommand, so a
// new item's id must lie numerically between the two to arrive there.
wxBEGIN_EVENT_TABLE(QMXTaskBarIcon, wxTaskBarIcon)
    EVT_MENU_RANGE(QMXTaskBarIcon::ID_START_RECORDING, QMXTaskBarIcon::ID_EXIT,
                   QMXTaskBarIcon::OnMenuCommand)
    EVT_UPDATE_UI(QMXTaskBarIcon::ID_DISABLE_NOTIFICATIONS,
                  QMXTaskBarIcon::OnUpdateDisableNotifications)
    EVT_TASKBAR_LEFT_UP(QMXTaskBarIcon::OnLeftClick)
#ifdef __WXGTK__
    // GTK reports a single click on a status icon as a press only.
    EVT_TASKBAR_LEFT_DOWN(QMXTaskBarIcon::OnLeftClick)
#endif
    EVT_TASKBAR_LEFT_DCLICK(QMXTaskBarIcon::OnLeftDoubleClick)
    EVT_TIMER(wxID_ANY, QMXTaskBarIcon::OnBlinkTimer)
wxEND_EVENT_TABLE()

QMXTaskBarIcon::QMXTaskBarIcon(TrayIconHost host)
    : m_host(std::move(host)),
      m_badgeConnected(EmbeddedImage("badge_connected.png")),
      m_badgeDisconnected(EmbeddedImage("badge_disconnected.png")),
      m_badgeRecording(EmbeddedImage("badge_recording.png")),
      m_blinkTimer(this),
      m_tooltip(Tooltip(callsource::StateText(CallSource::None)))
{
    // The defaults must be in place before the blend at the end, which needs a valid tray image.
    if (!m_host.trayImage.IsOk())
        m_host.trayImage = EmbeddedImage("tray.png");
    if (!m_host.runSystemCommand)
        m_host.runSystemCommand = [](const wxString& command, const wxString& params) {
            return ::RunSystemCommand(command, params);
        };
    // HandleLink calls openLink without testing it, so it must never stay empty. It is filled
    // before htmlWin.openLink, which takes its value from it.
    if (!m_host.openLink)
        m_host.openLink = [](const wxString& url) { ::OpenLink(url); };
    if (!m_host.htmlWin.openLink)
        m_host.htmlWin.openLink = m_host.openLink;
    // A picture to blink over even before the first UpdateStatusIcon.
    m_statusImage = BlendImages(m_badgeDisconnected, m_host.trayImage, true);
}

QMXTaskBarIcon::~QMXTaskBarIcon()
{
    if (m_blinkTimer.IsRunning())
        m_blinkTimer.Stop();
    // Never leave a dangling notifier behind, whatever the owner does.
    std::lock_guard<std::recursive_mutex> lock(notify::detail::Lock());
    // Cleared only when it still points here; another icon may have registered itself since, and
    // its registration must survive.
    if (notify::detail::Current() == this)
        notify::detail::Current() = nullptr;
}

// ---------------------------------------------------------------- notices

void QMXTaskBarIcon::ShowMessage(const wxString& text, const wxString& title)
{
    // The setting silences the message only. The tooltip below changes either way, so the icon
    // still tells what happened.
    if (!m_host.settings.NotificationsDisabled())
        appcmd::Post(CMD_SHOW_MESSAGE, text);
    SetStatusTooltip(title);
}

// Like ShowMessage but without asking the setting, for notices the user must get even with
// notifications disabled.
void QMXTaskBarIcon::PostAlways(const wxString& text, const wxString& title)
{
    appcmd::Post(CMD_SHOW_MESSAGE, text);
    SetStatusTooltip(title);
}

void QMXTaskBarIcon::SetStatusTooltip(const wxString& title)
{
    if (!wxThread::IsMain()) {
        // The bare title is posted; the application name is put in front only on the GUI thread,
        // so it must not be added here or it would appear twice.
        appcmd::Post(CMD_SET_TRAY_TOOLTIP, title);
        return;
    }
    m_tooltip = Tooltip(title);
    // From now on the tooltip belongs to the notice: UpdateStatusIcon still changes the picture
    // but no longer overwrites the text with the connection state.
    m_tooltipShowsState = false;
    // SetIcon also installs an icon that is not there, so without this test a late notice would
    // bring back one that RemoveIcon took away. While none is installed the text is just kept for
    // the next SetIconImage.
    if (IsIconInstalled())
        SetIconImage(m_statusImage);
}

void QMXTaskBarIcon::NotifyRecordingStarted()
{
    const UiSettings& settings = m_host.settings;
    const wxString notes = webaccess::FrontEndPageUrl("stats.php", settings.HttpPort(),
                                                      wxString("&bui=") + (settings.BrowserUi() ? "1" : "0"));
    // The "stop" target is one of the words HandleLink understands; it becomes CMD_STOP_RECORDING.
    // Changing the word here means changing it there.
    ShowMessage("Recording started. <br /><a href=\"stop\">Cancel Recording</a> or <a href='"
                    + notes + "'>Add Notes</a>.",
                "Recording in progress...");
}

// An empty fileName means the recording was cancelled, and the id and note are then ignored.
// Otherwise the link leads to the library page or, without the browser interface, to the
// recordings folder rather than the file itself. The note is added as it stands, so markup in it
// takes effect.
void QMXTaskBarIcon::NotifyRecordingFinished(const wxString& fileName, long recordId, const wxString& note)
{
    if (fileName.empty()) {
        ShowMessage("Recording has been cancelled succesfully.", "Recording cancelled...");
        return;
    }
    const UiSettings& settings = m_host.settings;
    wxString link;
    if (settings.BrowserUi()) {
        // A recording whose row waits for the library has no id yet: the
        // link opens the whole library, where it shows once it is in.
        const wxString only = recordId > 0 ? wxString::Format("&id=%ld", recordId) : wxString();
        // An id of 42 adds "&id=42" to the address; 0 or a negative id adds nothing.
        link = webaccess::FrontEndPageUrl("records.php", settings.HttpPort(), only);
    } else {
        link = FileUrl(settings.RecordDir());
        link.Replace("'", "%27");  // the link sits in single quotes
    }
    wxString text = "Recording finished. <a href='" + link + "'>" + HtmlText(fileName) + "</a>.";
    if (!note.empty())
        text += "<br />" + note;
    ShowMessage(text, "Recording finished...");
}

void QMXTaskBarIcon::NotifyRecordPrompt(const wxString& handle, const wxString& name)
{
    // Another application's call names the application; a Skype call is Skype's.
    wxString application;
    wxString text = storage::ApplicationOfHandle(handle, application)
                      ? "<a href=\"start\">Click here to record the call of " + HtmlText(application)
                            + " with Tarnel</a>."
                      : wxString("<a href=\"start\">Click here to record the Skype call with Tarnel</a>.");
    // Without a handle there is no contact to attach a rule to, so only the start link is offered.
    // With one, the two links carry rule, handle and name, which HandleLink takes apart again
    // through ParseContactRuleLink. A missing name is replaced by the handle in the visible text
    // only.
    if (!handle.empty()) {
        const wxString who = HtmlText(name.empty() ? handle : name);
        text += "<br /><a href=\"" + ContactRuleLink("always", handle, name) + "\">always record " + who
              + "</a> &middot; <a href=\"" + ContactRuleLink("never", handle, name) + "\">never record " + who
              + "</a>";
    }
    ShowMessage(text, wxString());
}

void QMXTaskBarIcon::NotifyRecordDirError()
{
    ShowMessage("<font color='#ff0000'><b>Error:</b> folder '" + m_host.settings.RecordDir()
                    + "' is not accessible. Please check and try again.</font>",
                "check your recording dir...");
}

void QMXTaskBarIcon::NotifyEncoderFailure()
{
    ShowMessage("<font color='#ff0000'><b>Error:</b> start recording failed because of a Encoder "
                "failure. Please change your recording parameters and try again.</font>",
                "Check your recording parameters...");
}

void QMXTaskBarIcon::NotifyMessage(const wxString& text)
{
    ShowMessage(text, text);
}

void QMXTaskBarIcon::NotifyQueuedForUpload(const wxString& recordName)
{
    ShowMessage("The call record " + HtmlText(recordName) + " has been queued for upload",
                "Upload in progress...");
}

void QMXTaskBarIcon::NotifyUpdateDownloading(const wxString& version)
{
    ShowMessage("A new version of Tarnel, version " + HtmlText(version) + ", is being downloaded.",
                "Downloading update...");
}

void QMXTaskBarIcon::NotifyUpdateAvailable(const wxString& version, const wxString& readMoreUrl)
{
    // The version and the address come from the service: shown as text.
    wxString text = "Version " + HtmlText(version)
                  + " is avialable. Please click <a href=\"update\">here</a> to download it.";
    if (!readMoreUrl.empty())
        text += " <a href=\"" + HtmlText(readMoreUrl) + "\">Read more.</a>";
    // Kept unescaped because the tooltip is plain text, where "&amp;" would show literally; the
    // status text below is given the escaped form.
    const wxString title = "Update " + version + " available.";
    ShowMessage(text, title);
    ::SetStatusText(HtmlText(title), HtmlText(readMoreUrl));
}

void QMXTaskBarIcon::NotifyAlways(const wxString& text)
{
    PostAlways(text, text);
}

void QMXTaskBarIcon::NotifyAssociated(const wxString& message, const wxString& accountName)
{
    PostAlways(message, "Associated with " + accountName + "'s account..");
}

void QMXTaskBarIcon::NotifyMajorError()
{
    PostAlways("Recording stopped prematurely. Please <a href=\"" + product::ServiceBaseUrl()
                   + "/contactus\">contact support</a> to resolve this issue.",
               "Major error encountered. Please contact support immediately...");
}

// Answers a check the user asked for, so it is posted whatever the notification setting says, and
// the tooltip keeps what it showed.
void QMXTaskBarIcon::NotifyLatestVersion()
{
    appcmd::Post(CMD_SHOW_MESSAGE,
                 wxString("Tarnel is at latest version, ") + product::kVersion + " Beta");
}

// ---------------------------------------------------------------- picture

void QMXTaskBarIcon::RunOnGuiThread(std::function<void()> work)
{
    // Queued to the icon itself: its pending events go with it, so the work
    // never runs after the icon is deleted.
    CallAfter(std::move(work));
}

void QMXTaskBarIcon::UpdateStatusIcon()
{
    if (!wxThread::IsMain()) {
        RunOnGuiThread([this] { UpdateStatusIcon(); });
        return;
    }
    // Ready to record (from Skype or the sound server) or waiting; until a
    // notice names something else, the tooltip says which.
    const CallSource source = Source();
    // Assigned before SetIconImage and kept, because tooltip changes, blinking and StopBlinking
    // all install this same picture again.
    m_statusImage = BlendImages(source != CallSource::None ? m_badgeConnected : m_badgeDisconnected,
                                m_host.trayImage, true);
    if (m_tooltipShowsState)
        m_tooltip = Tooltip(callsource::StateText(source));
    SetIconImage(m_statusImage);
}

CallSource QMXTaskBarIcon::Source() const
{
    // A host function that was not supplied counts as "no", so an empty host gives the source for
    // neither link.
    return callsource::Current(m_host.isConnected && m_host.isConnected(),
                               m_host.soundServerAnswers && m_host.soundServerAnswers());
}

void QMXTaskBarIcon::StartBlinking()
{
    if (!wxThread::IsMain()) {
        RunOnGuiThread([this] { StartBlinking(); });
        return;
    }
    // Built from the status picture of this moment, so call UpdateStatusIcon first when the
    // connection state has changed.
    m_recordingImage = BlendImages(m_badgeRecording, m_statusImage, true);
    m_blinkTimer.Start(kBlinkPeriodMs, wxTIMER_CONTINUOUS);
    // Shown at once instead of after the first tick. As blinkPhase carries over from the last
    // recording, the first swap varies: with true the status picture comes after 1 s, with false
    // the recording picture stays and the status picture comes after 2 s.
    SetIconImage(m_recordingImage);
}

void QMXTaskBarIcon::StopBlinking()
{
    if (!wxThread::IsMain()) {
        RunOnGuiThread([this] { StopBlinking(); });
        return;
    }
    // The timer has to stop as well as the picture change, or a later tick would put the recording
    // picture back.
    if (m_blinkTimer.IsRunning())
        m_blinkTimer.Stop();
    SetIconImage(m_statusImage);
}

void QMXTaskBarIcon::OnBlinkTimer(wxTimerEvent&)
{
    SetIconImage(blinkPhase ? m_statusImage : m_recordingImage);
    blinkPhase = !blinkPhase;
}

void QMXTaskBarIcon::SetIconImage(const wxImage& image)
{
    // An image that failed to load leaves the present icon and its tooltip in place.
    if (!image.IsOk())
        return;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    // Picture and tooltip can only be set together, which is why a new tooltip text also goes
    // through this method.
    SetIcon(icon, m_tooltip);
    // Compares addresses, not pixels: callers must pass the member m_recordingImage itself, since
    // a copy of it would count as the status picture.
    m_showsRecording = &image == &m_recordingImage;
}

void QMXTaskBarIcon::SetUpdateInstaller(const wxString& installerPath)
{
    if (!wxThread::IsMain()) {
        // Clone makes a deep copy, so the queued work shares no string buffer with the calling
        // thread.
        const wxString path = installerPath.Clone();
        RunOnGuiThread([this, path] { SetUpdateInstaller(path); });
        return;
    }
    // Remembered for OnLeftDoubleClick, which starts this installer instead of bringing up the
    // toolbar.
    m_installerPath = installerPath;
    SetStatusTooltip("Update donwloaded. Double click to install...");
}

// ---------------------------------------------------------------- links

void QMXTaskBarIcon::HandleLink(const wxString& href)
{
    // Our own links use https; plain http and local files are accepted too.
    if (href.StartsWith("http:") || href.StartsWith("https:") || href.StartsWith("file:")) {
        m_host.openLink(href);
    } else if (href == "stop") {
        appcmd::Post(CMD_STOP_RECORDING);
    } else if (href == "start") {
        appcmd::Post(CMD_START_RECORDING);
    } else if (href == "search") {
        appcmd::Post(CMD_OPEN_BROWSER, wxString());
        wxLogMessage("sent open browser cmd");
    } else if (href == "update") {
        // Set before the command is posted, so the user sees a reaction to the click straight
        // away.
        SetStatusTooltip("Downloading update...");
        appcmd::Post(CMD_DOWNLOAD_UPDATE);
    } else if (wxString rule, handle, name; ParseContactRuleLink(href, rule, handle, name)) {
        if (m_host.setContactRule)
            m_host.setContactRule(rule, handle, name);
    } else if (href == "#config") {
        // The dialog runs its own event loop, during which Dispose may be called; WhileModal keeps
        // the icon alive until it returns. The 0 only satisfies the int signature and is dropped.
        // An href that matches no branch is ignored.
        if (m_host.showConfigDialog)
            WhileModal([this] {
                m_host.showConfigDialog();
                return 0;
            });
    }
}

// ---------------------------------------------------------------- menu

wxString QMXTaskBarIcon::CheckForUpdatesLabel() const
{
    if (!(m_host.updateAvailable && m_host.updateAvailable()))
        return "&Check for updates";
    const wxString installer = m_host.installerPath ? m_host.installerPath() : wxString();
    // A path alone is not enough: if the installer has been deleted from disk, the label goes back
    // to offering the download.
    return !installer.empty() && wxFileExists(installer) ? "Install &update" : "Download &update";
}

// Called by wxWidgets for each popup, which also deletes the returned menu. It is therefore built
// from the state of that moment, and no pointer to it may be kept.
wxMenu* QMXTaskBarIcon::CreatePopupMenu()
{
    const bool recording = m_host.isRecording && m_host.isRecording();
    auto* menu = new wxMenu;
    menu->Append(ID_SOURCE_STATE, callsource::StateText(Source()))->Enable(false);
    menu->AppendSeparator();
    // One recording at a time: starting is offered while none runs.
    menu->Append(ID_START_RECORDING, "&Start Recording")->Enable(!recording);
    menu->Append(ID_PAUSE_RECORDING, "&Pause Recording")->Enable(recording);
    menu->Append(ID_STOP_RECORDING, "S&top Recording")->Enable(recording);
    menu->AppendSeparator();
    // The upload item exists only while an upload is in progress; its label names the action the
    // click will take, not the current state.
    if (m_host.isUploading && m_host.isUploading()) {
        const bool paused = m_host.isUploadPaused && m_host.isUploadPaused();
        menu->Append(ID_TOGGLE_UPLOAD, paused ? "&Resume Upload" : "&Pause Upload");
    }
    menu->Append(ID_BROWSER, "&Browser");
    menu->Append(ID_CONFIGURATION, "&Configuration");
    menu->Append(ID_SHOW_LAST_MESSAGE, "&Show Last Message");
    menu->AppendCheckItem(ID_DISABLE_NOTIFICATIONS, "&Disable all notifications")
        ->Check(m_host.settings.NotificationsDisabled());
    menu->AppendSeparator();
    menu->Append(ID_CHECK_UPDATES, CheckForUpdatesLabel());
    menu->Append(ID_TOOLBAR, "&Toolbar");
    menu->Append(ID_ABOUT, "&About");
    menu->AppendSeparator();
    menu->Append(ID_EXIT, "E&xit");
    return menu;
}

// Reads the setting again, so the check mark follows a change made elsewhere while the menu
// exists.
void QMXTaskBarIcon::OnUpdateDisableNotifications(wxUpdateUIEvent& event)
{
    event.Check(m_host.settings.NotificationsDisabled());
}

void QMXTaskBarIcon::OnMenuCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_START_RECORDING:
        appcmd::Post(CMD_START_RECORDING);
        wxLogMessage("sent start recording cmd");
        break;
    case ID_PAUSE_RECORDING:
        appcmd::Post(CMD_PAUSE_RECORDING);
        wxLogMessage("sent pause recording cmd");
        break;
    case ID_STOP_RECORDING:
        appcmd::Post(CMD_STOP_RECORDING);
        wxLogMessage("sent stop recording cmd");
        break;
    case ID_TOGGLE_UPLOAD:
        if (m_host.toggleUploadPause)
            m_host.toggleUploadPause();
        break;
    case ID_BROWSER:
        appcmd::Post(CMD_OPEN_BROWSER, wxString());
        wxLogMessage("sent open browser cmd");
        break;
    case ID_CONFIGURATION:
        appcmd::Post(CMD_SHOW_CONFIG);
        wxLogMessage("sent show config cmd");
        break;
    case ID_SHOW_LAST_MESSAGE: {
        const wxString last = m_host.lastMessage ? m_host.lastMessage() : wxString();
        if (!last.empty())
            appcmd::Post(CMD_SHOW_MESSAGE, last);
        break;
    }
    case ID_DISABLE_NOTIFICATIONS:
        // wxWidgets has already toggled the item, so IsChecked is the new value to store, not the
        // old one.
        if (m_host.settings.setNotificationsDisabled)
            m_host.settings.setNotificationsDisabled(event.IsChecked());
        break;
    case ID_CHECK_UPDATES:
        CheckForUpdates();
        break;
    case ID_TOOLBAR:
        appcmd::Post(CMD_FOCUS);
        break;
    case ID_ABOUT:
        WhileModal([this] { return ShowHtmlPage(htmlpages::About(), m_host.htmlWin); });
        break;
    case ID_EXIT:
        Exit();
        break;
    default:
        event.Skip();
    }
}

// An installer already on disk is started at once and no check is made. If it cannot be started
// (negative result), the check runs as usual. Only a result of 0 is reported here; a missing check
// function gives -1 and stays silent.
void QMXTaskBarIcon::CheckForUpdates()
{
    const wxString installer = m_host.installerPath ? m_host.installerPath() : wxString();
    if (!installer.empty() && wxFileExists(installer) && m_host.startInstaller
        && m_host.startInstaller(installer) >= 0)
        return;
    const int result = m_host.checkForUpdates ? WhileModal(m_host.checkForUpdates) : -1;
    // The icon may have been disposed of during the check. Reading m_disposed is still valid then,
    // because Destroy only schedules the deletion for a later turn of the event loop.
    if (result == 0 && !m_disposed)
        NotifyLatestVersion();
}

// While an upload runs the user is asked first, and any answer but wxID_OK keeps the program
// going. Without an upload it exits directly.
void QMXTaskBarIcon::Exit()
{
    if (m_host.isUploading && m_host.isUploading()
        && WhileModal([this] { return ShowHtmlPage(htmlpages::Upload(), m_host.htmlWin); }) != wxID_OK)
        return;
    if (m_disposed)  // the program ended while the warning was open
        return;
    RemoveIcon();
    appcmd::Post(CMD_EXIT);
}

int QMXTaskBarIcon::WhileModal(const std::function<int()>& modal)
{
    // A counter rather than a flag, because windows can nest: with two open the depth is 2, and
    // closing the inner one leaves 1, so a pending disposal waits for the outer one.
    ++m_modalDepth;
    const int result = modal();
    --m_modalDepth;
    // Deferred: the handler that opened the window is still running.
    if (m_disposed && m_modalDepth == 0)
        Destroy();
    return result;
}

// Ends the icon's life in place of delete. The icon vanishes at once, but the object lives on
// while a window opened through WhileModal is open, and WhileModal then calls Destroy. Repeated
// calls do nothing.
void QMXTaskBarIcon::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Stopped before RemoveIcon, since a further tick would call SetIcon and make the icon appear
    // again.
    if (m_blinkTimer.IsRunning())
        m_blinkTimer.Stop();
    RemoveIcon();
    if (m_modalDepth == 0)
        Destroy();
}

// ---------------------------------------------------------------- clicks

// A click opens the library (the toolbar has its own menu item). GTK
// reports a click as a press only, other hosts as a press and a release:
// a release right after a press of the same click is not a second click.
void QMXTaskBarIcon::OnLeftClick(wxTaskBarIconEvent& event)
{
    const bool release = event.GetEventType() == wxEVT_TASKBAR_LEFT_UP;
    const bool pressed = m_leftPressed;
    // Remembers a press until its release. Press and release: the press opens the library and the
    // release is swallowed. Press only: the flag stays true, yet each press opens, since only
    // releases are tested. Release only: the flag is false, so the release opens.
    m_leftPressed = !release;
    if (release && pressed)
        return;
    appcmd::Post(CMD_OPEN_BROWSER, wxString());
    wxLogMessage("sent open browser cmd");
}

// Uses the path given to SetUpdateInstaller, not m_host.installerPath as the menu does. With no
// installer, or one that fails to start, the double click posts CMD_FOCUS like the Toolbar menu
// item.
void QMXTaskBarIcon::OnLeftDoubleClick(wxTaskBarIconEvent&)
{
    if (!m_installerPath.empty() && m_host.startInstaller && m_host.startInstaller(m_installerPath) >= 0)
        return;
    appcmd::Post(CMD_FOCUS);
}
