// The application's part of the update: the periodic check, what a newer
// version leads to (a notice, or the download), and the installation of a
// downloaded installer. The check itself, the download and the installer's
// signature live in service/.
#include "program/app_main.h"

#include <cstdlib>

#include <wx/filefn.h>

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/html_text.h"
#include "app/notifications.h"
#include "app/product.h"
#include "program/update_key.h"
#include "service/update_check.h"
#include "service/update_download.h"
#include "service/update_installer.h"
#include "skype/skype_if.h"
#include "storage/settings.h"
#include "ui/html_win.h"
#include "ui/tray_icon.h"

namespace {

constexpr int kFirstUpdateCheckMs = 900000;  // 15 minutes after start
constexpr int kUpdateRetryMs = 3600000;      // an hour

}  // namespace

int QMXAppMain::FirstUpdateCheckDelay()
{
    // The end-to-end tests do not wait a quarter of an hour.
    if (const char* shortened = std::getenv("TARNEL_TEST_FIRST_UPDATE_CHECK_MS")) {
        const long ms = std::strtol(shortened, nullptr, 10);
        if (ms > 0 && ms < kFirstUpdateCheckMs)
            return int(ms);
    }
    return kFirstUpdateCheckMs;
}

int QMXAppMain::NextUpdateTimerPeriod(bool callBeingRecorded, bool checkFailed)
{
    return callBeingRecorded || checkFailed ? kUpdateRetryMs : 0;
}

void QMXAppMain::OnUpdateTimer(wxTimerEvent&)
{
    const bool callBeingRecorded = m_skype && m_skype->IsRecording();
    bool failed = false;
    if (!callBeingRecorded) {
        wxString version, description;
        failed = CheckForUpdates(version, description) < 0;
        if (failed)
            wxLogMessage("CheckForUpdates failed, retrying in an hour");
    }
    const int next = NextUpdateTimerPeriod(callBeingRecorded, failed);
    if (next > 0)
        m_updateTimer.StartOnce(next);
    else
        m_updateTimer.Stop();
}

bool QMXAppMain::IsNewerVersion(const wxString& version)
{
    wxLogMessage("Server version is %s", version);
    std::lock_guard<std::mutex> lock(m_updateLock);
    if (update::IsLaterVersion(version, product::kVersion)) {
        m_updateAvailable = true;
        m_newVersion = version;
    }
    return m_updateAvailable;
}

bool QMXAppMain::IsUpdateAvailable() const
{
    std::lock_guard<std::mutex> lock(m_updateLock);
    return m_updateAvailable;
}

wxString QMXAppMain::NewVersion() const
{
    std::lock_guard<std::mutex> lock(m_updateLock);
    return m_newVersion.Clone();
}

int QMXAppMain::CheckForUpdates(wxString& version, wxString& description)
{
    update::UpdateInfo info;
    const int result = update::FetchUpdateInfo(info);
    if (result < 0)
        return result;
    version = info.version;
    description = info.description;
    if (!IsNewerVersion(info.version))
        return 0;
    // An earlier check's newer version stays known.
    version = NewVersion();
    OfferUpdate(version, description);
    return 1;
}

// A program the system's package manager installed is updated by it: the
// user is sent to the download page instead of to an installer of ours.
void QMXAppMain::OfferUpdate(const wxString& version, const wxString& description)
{
    QMXSettings* settings = QMXSettings::Get();
    if (!update::CanReplaceOwnProgram()) {
        notify::Get()->ShowMessage("Version " + HtmlText(version)
                                       + " is avialable. Please install it with your system's package manager or "
                                         "<a href=\"" + HtmlText(update::DownloadPageUrl()) + "\">download it</a>.",
                                   "Update " + version + " available.");
        return;
    }
    if (settings && settings->GetAutoUpdate() && settings->GetAutoDownload())
        appcmd::Post(CMD_DOWNLOAD_UPDATE);
    else
        notify::Get()->NotifyUpdateAvailable(version, description);
}

// A download that has ended (failed or not) is waited for and forgotten, so
// that a later request downloads again.
void QMXAppMain::ForgetFinishedDownload()
{
    if (m_downloadThread && m_downloadThread->IsFinished()) {
        m_downloadThread->Wait();
        m_downloadThread.reset();
    }
}

void QMXAppMain::StopDownload()
{
    if (!m_downloadThread)
        return;
    m_downloadThread->RequestStop();
    m_downloadThread->Wait();
    m_downloadThread.reset();
}

void QMXAppMain::OnDownloadUpdate(wxThreadEvent&)
{
    if (!update::CanReplaceOwnProgram()) {  // an earlier notice's link
        wxLogMessage("Tarnel belongs to the system: its package manager installs the update");
        return;
    }
    ForgetFinishedDownload();
    if (InstallerWaits()) {
        // The verified installer of this version is offered again instead
        // of downloaded again.
        wxLogMessage("the installer of version %s is already downloaded", NewVersion());
        if (!m_installPromptOpen)
            appcmd::Post(CMD_INSTALL_UPDATE, m_installerPath);
        return;
    }
    if (m_downloadThread) {
        wxLogError("Download thread is not null");
    } else {
        auto thread = std::make_unique<DownloadThread>(UpdatePublicKey());
        if (thread->Run() == wxTHREAD_NO_ERROR)
            m_downloadThread = std::move(thread);
        else
            wxLogError("could not start the download thread");
    }
    notify::Get()->NotifyUpdateDownloading(NewVersion());
}

// A verified installer of the version on offer is on disk.
bool QMXAppMain::InstallerWaits() const
{
    return !m_installerPath.empty() && m_installerVersion == NewVersion() && wxFileExists(m_installerPath);
}

// A started installer is used up: a later offer downloads again.
int QMXAppMain::StartUpdateInstaller(const wxString& installerPath)
{
    const int started = update::StartInstaller(installerPath, UpdatePublicKey());
    if (started == 0 && installerPath == m_installerPath) {
        m_installerPath.clear();
        m_installerVersion.clear();
    }
    return started;
}

void QMXAppMain::OnInstallUpdate(wxThreadEvent& event)
{
    m_installerPath = event.GetString();
    m_installerVersion = NewVersion();
    // The download that posted this has ended (a later one may run by now).
    ForgetFinishedDownload();
    if (!m_taskBarIcon)  // the program is ending
        return;
    // One prompt at a time (its OK installs the installer that came last):
    // a second modal page over the first would also keep an exit from
    // closing both.
    if (m_installPromptOpen) {
        wxLogMessage("the update installer is ready; its install page is already open");
        return;
    }
    QMXSettings* settings = QMXSettings::Get();
    if (settings && settings->GetAutoUpdate() && settings->GetAutoInstall()) {
        StartUpdateInstaller(m_installerPath);
        return;
    }
    const HtmlWinHost page{m_logoImage, m_appIcon, [this](const wxString& url) { OpenLink(url); }};
    m_installPromptOpen = true;
    const int answer = ShowHtmlPage(htmlpages::Update(HtmlText(NewVersion())), page);
    m_installPromptOpen = false;
    if (answer == wxID_OK)
        StartUpdateInstaller(m_installerPath);
    else if (m_taskBarIcon)
        m_taskBarIcon->SetUpdateInstaller(m_installerPath);
}
