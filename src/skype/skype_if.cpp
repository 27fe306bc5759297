/*
 * Supervises the attachment to Skype from the GUI thread. Init starts a discovery, whose outcome
 * comes back through OnLinkCommand; an attach starts the hourly check, queries Skype and resends a
 * kept command. Failed sends, missing ping answers and Skype becoming available lead back to
 * startDiscoverAPIThread. The connected flag, the pending message and the running state of the
 * discover timer are what these paths share to decide whether to ping, resend or look for Skype
 * again.
 */
#include "skype/skype_if.h"

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "app/web_access.h"

// Each timer is built with this object as owner and its own id, so the ids must stay distinct for
// an expiry to reach the right handler.
wxBEGIN_EVENT_TABLE(QMXSkypeIF, wxEvtHandler)
    EVT_TIMER(QMXSkypeIF::kDiscoverTimerId, QMXSkypeIF::OnDiscoverTimerEvent)
    EVT_TIMER(QMXSkypeIF::kKeepAliveTimerId, QMXSkypeIF::OnKeepAliveTimerEvent)
    EVT_TIMER(QMXSkypeIF::kPongTimerId, QMXSkypeIF::OnPongTimerEvent)
    EVT_TIMER(QMXSkypeIF::kDurationCheckTimerId, QMXSkypeIF::OnDurationCheckTimerEvent)
    EVT_TIMER(QMXSkypeIF::kLinkCheckTimerId, QMXSkypeIF::OnLinkCheckTimerEvent)
    EVT_APP_COMMAND(SKYPE_SEND_FAILED, QMXSkypeIF::OnSendFailedEvent)
    EVT_APP_COMMAND(SKYPE_LEFT_BUS, QMXSkypeIF::OnSkypeLeftEvent)
wxEND_EVENT_TABLE()

QMXSkypeIF::QMXSkypeIF(std::unique_ptr<SkypeTransport> transport, SkypeLinkUi& ui,
                       SkypeLinkSettings& settings)
    : m_transport(std::move(transport)),
      m_ui(ui),
      m_settings(settings),
      m_discoverTimer(this, kDiscoverTimerId),
      m_keepAliveTimer(this, kKeepAliveTimerId),
      m_pongTimer(this, kPongTimerId),
      m_durationCheckTimer(this, kDurationCheckTimerId),
      m_linkCheckTimer(this, kLinkCheckTimerId)
{
}

QMXSkypeIF::~QMXSkypeIF()
{
    // The transport goes first so that none of its threads posts to us while
    // we are being taken apart.
    m_transport.reset();
    m_discoverTimer.Stop();
    m_keepAliveTimer.Stop();
    m_pongTimer.Stop();
    m_durationCheckTimer.Stop();
    m_linkCheckTimer.Stop();
}

// A -1 from any step means the link can't start. RunWithoutSkype is asked only when Skype isn't
// installed.
int QMXSkypeIF::Init()
{
    if (m_transport->Open(this) < 0)
        return -1;
    // Without Skype the link still looks for it: one installed later attaches.
    if (!m_transport->IsSkypeInstalled() && !m_ui.RunWithoutSkype()) {
        m_ui.ShowPage(SkypePage::InstallSkype, wxString());
        wxLogError("Skype not found");
        return -1;
    }
    if (startDiscoverAPIThread() < 0) {
        wxLogError("startDiscoverAPIThread failed");
        return -1;
    }
    return 0;
}

void QMXSkypeIF::OnLinkCommand(wxEventType type, const wxString& text)
{
    if (type == CMD_SKYPE_ATTACHED)
        OnAttached();
    else if (type == CMD_SKYPE_REFUSED)
        ShowAccessDeniedPage();
    else if (type == CMD_SKYPE_AVAILABLE)
        startDiscoverAPIThread();
    else if (type == CMD_SKYPE_NOTIFICATION)
        HandleSkypeMessage(text);
}

int QMXSkypeIF::startDiscoverAPIThread()
{
    if (m_transport->StartDiscovery() < 0) {
        wxLogError("could not create discover thread");
        return -1;
    }
    // Restarts the wait if the timer is already running, so a retry comes 60 s after the latest
    // discovery. Attempts count only discoveries that started: the one from Init plus two timer
    // retries make 3.
    m_discoverTimer.StartOnce(kDiscoverRetryMs);
    ++m_attempts;
    return 0;
}

int QMXSkypeIF::sendSkypeMsg(const char* text, size_t length)
{
    return Deliver(text, length, false);
}

int QMXSkypeIF::Deliver(const char* text, size_t length, bool resend)
{
    std::string error;
    // Zero here means only that the command was handed over. A later failure arrives as
    // SKYPE_SEND_FAILED and takes the same path as an immediate one.
    if (m_transport->Send(text, length, resend, &error) == 0) {
        wxLogDebug("sent msg: %s", wxString::FromUTF8(text));
        return 0;
    }
    HandleUndelivered(std::string(text, length), resend, error);
    return -1;
}

// Only one command is kept. If A, B and C fail in turn, A starts the discovery, B and C find the
// timer running, and C is what remains pending.
void QMXSkypeIF::HandleUndelivered(const std::string& text, bool resend, const std::string& reason)
{
    if (reason.empty())
        wxLogError("SendMessage failed");
    else
        wxLogError("SendMessage failed (%s)", wxString::FromUTF8(reason));
    m_connected = false;
    // Commands sent before Skype went away fail one after another: the first
    // failure starts a discovery, the later ones wait for its outcome (the
    // discover timer runs until it attaches or retries).
    if (!m_discoverTimer.IsRunning())
        startDiscoverAPIThread();
    // The one resend after an attach is not kept again.
    if (!resend)
        m_pendingMessage = text;
}

void QMXSkypeIF::OnSendFailedEvent(wxThreadEvent& event)
{
    // The payload carries the resend flag back, so a resent command that fails late is not kept a
    // second time.
    const auto failure = event.GetPayload<SkypeSendFailure>();
    HandleUndelivered(failure.text, failure.resend, failure.reason);
}

void QMXSkypeIF::OnAttached()
{
    // Attached: no more retries (the attach report itself may not touch timers,
    // it comes from another thread).
    m_discoverTimer.Stop();
    if (!m_connected) {
        m_connected = true;
        m_ui.RedrawTrayIcon(true);
    }
    wxLogMessage("Connected to Skype, attempts %d", m_attempts);
    m_keepAliveTimer.Start(kKeepAliveMs, wxTIMER_CONTINUOUS);
    sendGetSkypeVersionCmd();
    sendGetAudioInCmd();
    sendGetAudioOutCmd();
    ResendPendingMessage();
    m_attempts = 0;
    PostReadyStatus();
}

void QMXSkypeIF::ResendPendingMessage()
{
    if (!m_pendingMessage)
        return;
    // Moving the text out leaves the optional engaged, so it is reset explicitly, and before the
    // send, so that each kept text gets a single resend.
    const std::string text = std::move(*m_pendingMessage);
    m_pendingMessage.reset();
    Deliver(text.data(), text.size(), true);
}

void QMXSkypeIF::PostReadyStatus()
{
    const wxString testLink = webaccess::FrontEndPageUrl("demo.php", m_settings.HttpPort());
    SetStatusText("Ready to record. <a href='" + testLink + "'>Test</a>.", wxString());
}

void QMXSkypeIF::ShowAccessDeniedPage()
{
    m_ui.ShowPage(SkypePage::AccessDenied, wxString());
    wxLogError("Skype attach failure");
    m_ui.ExitProgram();
}

int QMXSkypeIF::Ping()
{
    if (m_transport->HasSkype()) {
        sendPingCmd();
        // OnPong must stop this timer within 500 ms, otherwise OnPongTimer treats the connection
        // as lost.
        m_pongTimer.StartOnce(kPongWaitMs);
    } else {
        startDiscoverAPIThread();
    }
    return 0;
}

void QMXSkypeIF::OnDiscoverTimer()
{
    if (startDiscoverAPIThread() < 0)
        wxLogError("startDiscoverAPIThread failed");
}

void QMXSkypeIF::OnKeepAliveTimer()
{
    // The timer is periodic and keeps running after a lost connection, so this also serves as an
    // hourly retry.
    if (m_connected)
        Ping();
    else
        startDiscoverAPIThread();
}

void QMXSkypeIF::OnPongTimer()
{
    wxLogError("connection to Skype lost, reconnecting");
    m_connected = false;
    startDiscoverAPIThread();
    m_ui.RedrawTrayIcon(false);
}

void QMXSkypeIF::OnPong(const wxString&)
{
    if (m_pongTimer.IsRunning())
        m_pongTimer.Stop();
}

void QMXSkypeIF::OnConnectionStatus(const wxString& status)
{
    if (status != "LOGGEDOUT")
        return;
    // With no Skype known, the ping turns into a discovery at once; otherwise a missing answer
    // starts one.
    m_connected = false;
    Ping();
}

void QMXSkypeIF::OnSkypeVersion(const wxString& version)
{
    {
        // The lock covers just the assignment, because other threads may read the reply texts; the
        // version code below is used without it.
        std::lock_guard<std::mutex> lock(m_repliesLock);
        m_skypeVersion = version;
    }
    wxLogMessage("skype version is is %s", version);
    m_versionCode = skypeapi::SkypeVersionCode(version);
    if (m_versionCode < skypeapi::kOldestSupportedVersion) {
        m_ui.ShowPage(SkypePage::UpdateSkype, version);
        wxLogError("Skype version %d not supported", static_cast<std::int32_t>(m_versionCode));
        // The exit is only posted, so the rest of this method still runs.
        appcmd::Post(CMD_EXIT);
    }
    if (m_firstRun)
        m_settings.SetSpeakerMute(m_versionCode > skypeapi::kNewerThanVersion4 ? 1 : 0);
}
