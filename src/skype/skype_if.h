#pragma once
// QMXSkypeIF, the Skype link: attaches the program to the running Skype
// client, carries the Desktop API's commands and notifications, supervises
// the connection (keep-alive ping, rediscovery, one resend of an undelivered
// command) and checks Skype's version. Its call tracker (call_tracker.cpp)
// follows Skype's call notifications and drives the recorder.
//
// Threads: everything here runs on the GUI thread: the application hands it
// the CMD_SKYPE_* commands (OnLinkCommand) and the start and stop commands,
// its timers fire there, the recorder asks for the call's title there, and
// the transport's own threads only post to it. The exceptions are
// GetAudioInDevice, which the audio threads may call (the texts learnt from
// Skype's replies are guarded by m_repliesLock), and IsConnected, which the
// local web API reads (an atomic flag). The call tracker's state is
// GUI-thread only and needs no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <wx/event.h>
#include <wx/timer.h>

#include "recording/call_interfaces.h"
#include "skype/call_tables.h"
#include "skype/skype_link_host.h"
#include "skype/skype_messages.h"
#include "skype/skype_transport.h"

class QMXSkypeIF : public wxEvtHandler, public CallInfoSource {
public:
    static constexpr int kDurationCheckTimerId = 6000;
    static constexpr int kKeepAliveTimerId = 6001;
    static constexpr int kPongTimerId = 6002;
    static constexpr int kDiscoverTimerId = 6003;
    static constexpr int kLinkCheckTimerId = 6004;
    static constexpr int kDiscoverRetryMs = 60000;   // one-shot: try discovery again
    static constexpr int kKeepAliveMs = 3600000;     // periodic: hourly connection check
    static constexpr int kPongWaitMs = 500;          // one-shot: wait for the ping's answer
    static constexpr int kDurationCheckMs = 1500;    // one-shot: a recorded call's DURATION is overdue
    static constexpr int kDurationCheckExpiries = 25;  // overdue checks before the recording is stopped
    static constexpr int kLinkCheckMs = 60000;       // one-shot: has Skype sent any speaker audio yet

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
    // again unless one is under way, and the text is kept as the pending
    // message, resent once after the next attach. A command that went out but whose delivery fails later
    // (the transport reports it) is handled the same way then.
    int sendSkypeMsg(const char* text, size_t length);
    void OnAttached();
    void ShowAccessDeniedPage();
    int Ping();
    // Any thread (the local web API reports it).
    bool IsConnected() const { return m_connected.load(); }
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
    int sendGetPartnerHandleCmd(const wxString& callId);
    int sendGetConfParticipantCmd(const wxString& callId, int index);
    int sendCaptureMicAlterCallCmd(const wxString& callId, int port);
    int sendOutputPortAlterCallCmd(const wxString& callId, int port);
    int sendDefaultAlterCallCmd(const wxString& callId);
    int sendTestCallCmd();

    // One notification or reply from Skype, decoded.
    void HandleSkypeMessage(const wxString& text);
    // A CALL notification: the call tracker follows the calls from here.
    // Properties and statuses it does not act on are ignored.
    virtual void HandleCallNotification(const wxString& callId, const wxString& property,
                                        const wxString& value);

    // What Skype's replies told.
    wxString GetAudioInDevice() const;  // any thread
    wxString GetAudioOutDevice() const;
    wxString GetCurrentUserHandle() const override;
    wxString GetSkypeVersion() const;
    std::uint32_t GetVersionCode() const { return m_versionCode; }

    // ---- Call tracker ----
    // The recorder the tracker drives. The application creates the recorder
    // first and hands it over here; it must outlive this link (or be reset
    // to null first). Without one every recording start fails.
    void SetRecorder(CallRecorder* recorder) { m_recorder = recorder; }
    // Optional: pauses and resumes the upload worker, so that an upload does
    // not take a call's bandwidth. Paused when a call is in progress, resumed
    // when no followed call remains. Unset hooks do nothing (no uploader).
    void SetUploadHooks(std::function<void()> pause, std::function<void()> resume);
    // Optional: called (GUI thread, inside the tracker) when the last call
    // in progress has ended, so other applications' calls can be recorded.
    void SetCallsEndedHook(std::function<void()> ended) { m_callsEnded = std::move(ended); }

    // Hooks the call's microphone and speaker copies to the recorder's two
    // ports and starts the recording. 0 (also when refused during a stop, or
    // when a recording already runs), or -1 after logging the failed step.
    int startCallRecording(const wxString& callId);
    // Ends the recording of the call; an empty id stops whatever is being
    // recorded (the user's stop, a link error, the exit). Returns 0.
    int StopRecording(const wxString& callId);
    // A stop request (CMD_STOP_RECORDING) for the recording with this number
    // (0: whatever is being recorded). One for a recording that has ended
    // is ignored, so it cannot end the next one. Returns 0.
    int OnStopRequest(unsigned recordingId);
    // Skype left the session bus: a recording ends at once as a link error.
    void OnSkypeLeft();
    // The user's "record now": records the sound card at once and asks Skype
    // for the current call's status, whose INPROGRESS answer hooks the call.
    // 0, or -1 when the recorder cannot start.
    int StartRecordingByUser();
    // A Skype call's audio is hooked to the recorder.
    bool IsRecording() const { return m_recording; }
    // A Skype call is in progress (recorded or not).
    bool InCall() const { return m_callState == kCallStateInProgress; }

    // CallInfoSource: asked by the recorder when it saves the recording.
    // Returns the title; clears the names and the subject.
    wxString GetCallTitle(wxString& description) override;
    wxString PeekCallTitle() const override;
    int GetCallType() const override { return m_callType; }
    void PeekPartner(wxString& handle, wxString& name) const override;

    // Timer expiries (the timers' events call these).
    void OnDurationCheckTimer();
    void OnLinkCheckTimer();
    const wxTimer& GetDurationCheckTimer() const { return m_durationCheckTimer; }
    const wxTimer& GetLinkCheckTimer() const { return m_linkCheckTimer; }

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

    // Call tracker: one handler per call property, and per status word.
    using CallHandler = void (QMXSkypeIF::*)(const wxString& callId, const wxString& value);
    struct CallPropertyKind {
        const char* property;
        CallHandler handler;
    };
    static const CallPropertyKind kCallProperties[];

    void OnCallStatus(const wxString& callId, const wxString& status);
    void OnPartnerDisplayName(const wxString& callId, const wxString& name);
    void OnPartnerHandle(const wxString& callId, const wxString& handle);
    void OnCallSubject(const wxString& callId, const wxString& subject);
    void OnConfParticipantsCount(const wxString& callId, const wxString& count);
    void OnConfParticipant(const wxString& callId, const wxString& participant);
    void OnCallDuration(const wxString& callId, const wxString&);
    void OnCallTypeReply(const wxString& callId, const wxString& type);

    void OnCallRinging(const wxString& callId);
    void OnCallInProgress(const wxString& callId);
    void OnCallEnded(const wxString& callId);
    void OnCallFailed(const wxString& callId, const wxString& status);

    // What happens to a call that is new to the tracker while nothing
    // records a Skype call: its contacts' rules, or auto_record.
    enum class RecordingChoice { Record, Offer, Skip, WaitForPartner };
    RecordingChoice ChooseRecording(const wxString& callId) const;
    // Records, offers or skips the call as ChooseRecording says. follow: an
    // offered call joins the active-call list (a call seen in progress; a
    // call found running at attach is only remembered as the last call).
    void ApplyRecordingChoice(const wxString& callId, bool follow);
    // A participant joined a recorded call: a contact that was never
    // recorded when the recording started ends it there (what came before
    // is kept), unless the user started the recording. True when it ended.
    bool StoppedByNewParticipant(const wxString& callId, const wxString& handle, const wxString& name);
    void StopForNeverRecorded(const wxString& callId, const wxString& handle, const wxString& name);
    void TakeRulesSnapshot();
    std::optional<ContactRule> RuleAtStart(const wxString& handle) const;
    void OfferRecording(const wxString& callId);
    void GiveWayToSkypeCall();
    void ForgetCallContacts(const wxString& callId);

    CallRecorder& Recorder();
    wxString ComposeCallTitle(wxString& description) const;
    int HookCallAudio(const wxString& callId);
    void UnhookCallAudio(const wxString& callId);
    void FinishCallRecording();
    void RecordRemainingCall();
    void RequestNameIfUnknown(const wxString& callId);
    void StartDurationCheck();
    wxString CallToCheck() const;
    void PauseUploads();
    void ResumeUploads();

    void OnSendFailedEvent(wxThreadEvent& event);
    void OnSkypeLeftEvent(wxThreadEvent&) { OnSkypeLeft(); }
    void OnDiscoverTimerEvent(wxTimerEvent&) { OnDiscoverTimer(); }
    void OnKeepAliveTimerEvent(wxTimerEvent&) { OnKeepAliveTimer(); }
    void OnPongTimerEvent(wxTimerEvent&) { OnPongTimer(); }
    void OnDurationCheckTimerEvent(wxTimerEvent&) { OnDurationCheckTimer(); }
    void OnLinkCheckTimerEvent(wxTimerEvent&) { OnLinkCheckTimer(); }

    std::unique_ptr<SkypeTransport> m_transport;
    SkypeLinkUi& m_ui;
    SkypeLinkSettings& m_settings;

    std::atomic<bool> m_connected{false};  // written on the GUI thread only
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

    // Call tracker.
    enum CallState { kCallStateInitial = 0, kCallStateInProgress = 3, kCallStateFinished = 4 };
    CallRecorder* m_recorder = nullptr;
    std::function<void()> m_pauseUploads;
    std::function<void()> m_resumeUploads;
    std::function<void()> m_callsEnded;
    bool m_recording = false;       // a Skype call's audio is hooked to the recorder
    bool m_stopInProgress = false;  // StopRecording runs: refuses a second stop and a start
    ActiveCallList m_activeCalls;   // calls recorded or offered for recording
    CallNameTable m_callNames;      // call id or participant index -> display name
    CallContactBook m_callContacts; // call id -> the Skype handles of its contacts
    // Calls whose recording waits for their partner's handle (rules exist),
    // with ApplyRecordingChoice's follow.
    std::map<wxString, bool> m_awaitingPartner;
    ActiveCallList m_leftAlone;     // calls not recorded by a contact's rule, until they end
    wxString m_subject;             // the Skypecast subject of the current call
    wxString m_lastCallId;          // the call a stop or a status check falls back to
    wxString m_recordedCallId;      // the call whose ports are hooked (its partner goes with the record)
    long m_participantsSeen = 0;    // conference participants already asked for
    // The open recording was started by the user (it may have taken a call
    // over since): no contact's rule ends it.
    bool m_userStarted = false;
    // The contacts' rules when the open recording started, by handle in
    // lower case: a rule changed during a call applies from the next one.
    std::map<wxString, ContactRule> m_rulesAtStart;
    int m_callState = kCallStateInitial;  // only used to ignore late participant counts
    int m_callType = kCallTypeUnknown;    // from the last TYPE reply
    int m_durationExpiries = 0;     // consecutive expiries of the duration check
    wxTimer m_durationCheckTimer;
    wxTimer m_linkCheckTimer;

    wxDECLARE_EVENT_TABLE();
};
