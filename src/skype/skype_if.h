#pragma once
// QMXSkypeIF, the Skype link: attaches the program to the running Skype
// client, carries the Desktop API's commands and notifications, supervises
// the connection (keep-alive ping, rediscovery, one resend of an undelivered
// command) and checks Skype's version. The call tracker builds on it.
//
// Threads: everything here runs on the GUI thread: the application hands it
// the CMD_SKYPE_* commands (OnLinkCommand), its timers fire there, and the
// transport's own threads only post to it. The one exception is
// GetAudioInDevice, which the audio threads may call: the texts learnt from
// Skype's replies are guarded by m_repliesLock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <wx/event.h>
#include <wx/timer.h>

#include "skype/skype_link_host.h"
#include "skype/skype_messages.h"
#include "skype/skype_transport.h"

class QMXSkypeIF : public wxEvtHandler {
public:
    static constexpr int kKeepAliveTimerId = 6001;
    static constexpr int kPongTimerId = 6002;
    static constexpr int kDiscoverTimerId = 6003;
    static constexpr int kDiscoverRetryMs = 60000;   // one-shot: try discovery again
    static constexpr int kKeepAliveMs = 3600000;     // periodic: hourly connection check
    static constexpr int kPongWaitMs = 500;          // one-shot: wait for the ping's answer

    QMXSkypeIF(std::unique_ptr<SkypeTransport> transport, SkypeLinkUi& ui, SkypeLinkSettings& settings);
    ~QMXSkypeIF() override;
    QMXSkypeIF(const QMXSkypeIF&) = delete;
    QMXSkypeIF& operator=(const QMXSkypeIF&) = delete;

    // Start-up: opens the transport, checks that Skype is installed (else the
    // install page) and starts discovery. 0, or -1 and the program ends.
    int Init();
    // Set by the application on the program's first run.
    void SetFirstRun(bool firstRun) { m_firstRun = firstRun; }
    // The application's CMD_SKYPE_ATTACHED, _REFUSED, _AVAILABLE and
    // _NOTIFICATION (with its text) end here.
    void OnLinkCommand(wxEventType type, const wxString& text);

    // Attachment and supervision.
    int startDiscoverAPIThread();
    // Sends length bytes of text (the count includes the terminating NUL).
    // 0 when it went out, or -1: then connected is cleared, discovery starts
    // again and the text is kept as the pending message, resent once after the
    // next attach. A command that went out but whose delivery fails later
    // (the transport reports it) is handled the same way then.
    int sendSkypeMsg(const char* text, size_t length);
    void OnAttached();
    void ShowAccessDeniedPage();
    int Ping();
    bool IsConnected() const { return m_connected; }
    int GetAttempts() const { return m_attempts; }

    // Timer expiries (the timers' events call these).
    void OnDiscoverTimer();
    void OnKeepAliveTimer();
    void OnPongTimer();
    const wxTimer& GetDiscoverTimer() const { return m_discoverTimer; }
    const wxTimer& GetKeepAliveTimer() const { return m_keepAliveTimer; }
    const wxTimer& GetPongTimer() const { return m_pongTimer; }

    // Commands. Each returns 0, or -1 after logging "sendSkypeMsg failed".
    int sendGetSkypeVersionCmd();
    int sendGetAudioInCmd();
    int sendGetAudioOutCmd();
    int sendPingCmd();
    int sendGetCallStatusCmd(const wxString& callId);
    int sendGetCallTypeCmd(const wxString& callId);
    int sendGetPartnerNameCmd(const wxString& callId);
    int sendGetConfParticipantCmd(const wxString& callId, int index);
    int sendCaptureMicAlterCallCmd(const wxString& callId, int port);
    int sendOutputPortAlterCallCmd(const wxString& callId, int port);
    int sendDefaultAlterCallCmd(const wxString& callId);
    int sendTestCallCmd();

    // One notification or reply from Skype, decoded.
    void HandleSkypeMessage(const wxString& text);
    // A CALL notification: where the call tracker follows the calls. Until
    // it does, call notifications are dropped here.
    virtual void HandleCallNotification(const wxString& callId, const wxString& property,
                                        const wxString& value);

    // What Skype's replies told.
    wxString GetAudioInDevice() const;  // any thread
    wxString GetAudioOutDevice() const;
    wxString GetCurrentUserHandle() const;
    wxString GetSkypeVersion() const;
    std::uint32_t GetVersionCode() const { return m_versionCode; }

private:
    using ReplyHandler = void (QMXSkypeIF::*)(const wxString& rest);
    struct ReplyKind {
        const char* keyword;
        ReplyHandler handler;
    };
    static const ReplyKind kReplyKinds[];

    int SendCommand(const std::string& text);
    int Deliver(const char* text, size_t length, bool resend);
    void HandleUndelivered(const std::string& text, bool resend, const std::string& reason);
    void ResendPendingMessage();
    void PostReadyStatus();
    void DispatchCallNotification(const skypeapi::MessageTokens& tokens, size_t keyword,
                                  const wxString& text);

    void OnAudioIn(const wxString& device);
    void OnAudioOut(const wxString& device);
    void OnCurrentUserHandle(const wxString& handle);
    void OnPong(const wxString&);
    void OnSkypeVersion(const wxString& version);
    void OnConnectionStatus(const wxString& status);

    void OnSendFailedEvent(wxThreadEvent& event);
    void OnDiscoverTimerEvent(wxTimerEvent&) { OnDiscoverTimer(); }
    void OnKeepAliveTimerEvent(wxTimerEvent&) { OnKeepAliveTimer(); }
    void OnPongTimerEvent(wxTimerEvent&) { OnPongTimer(); }

    std::unique_ptr<SkypeTransport> m_transport;
    SkypeLinkUi& m_ui;
    SkypeLinkSettings& m_settings;

    bool m_connected = false;
    int m_attempts = 0;                         // discoveries since the last attach
    std::optional<std::string> m_pendingMessage;  // text with its NUL: the last undelivered command
    bool m_firstRun = false;
    std::uint32_t m_versionCode = 0;

    mutable std::mutex m_repliesLock;  // guards the four texts below
    wxString m_audioInDevice;
    wxString m_audioOutDevice;
    wxString m_currentUserHandle;
    wxString m_skypeVersion;

    wxTimer m_discoverTimer;
    wxTimer m_keepAliveTimer;
    wxTimer m_pongTimer;

    wxDECLARE_EVENT_TABLE();
};
