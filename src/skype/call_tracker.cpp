// QMXSkypeIF's call tracker: follows Skype's call notifications, hooks the
// recorded call's microphone and speaker copies to the recorder's two ports,
// collects the partner's name, the conference participants and the Skypecast
// subject for the recording's title, and watches a recorded call with two
// timers so that a recording never outlives its call. GUI thread only.
#include <wx/log.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/product.h"
#include "recording/stop_request.h"
#include "skype/skype_if.h"
#include "skype/skype_messages.h"

namespace {

// What the tracker drives until the application hands over the recorder:
// every start fails, so no call is ever pointed at ports nobody listens on.
class NoRecorder final : public CallRecorder {
public:
    int InitializeSockets(unsigned short&, unsigned short&) override { return -1; }
    int StartRecording(bool) override { return -1; }
    int WaitForConnect() override { return -1; }
    void Resume() override {}
    void FinishRecording() override {}
    void AbandonRecording() override {}
    void NoteLinkLost() override {}
    bool IsRecording() const override { return false; }
    unsigned GetRecordingId() const override { return 0; }
    unsigned long GetCallBytesReceived() const override { return 0; }
};

// A call held by either side (Skype reports ONHOLD, or which side held it)
// ends its recording like a finished call; taken off hold it is in
// progress again and a new recording starts.
bool IsHoldStatus(const wxString& status)
{
    return status == "ONHOLD" || status == "LOCALHOLD" || status == "REMOTEHOLD";
}

// The statuses that end a call that never was, or is no longer, in progress.
bool IsFailureStatus(const wxString& status)
{
    for (const char* failure : {"MISSED", "REFUSED", "BUSY", "CANCELLED", "FAILED"}) {
        if (status == failure)
            return true;
    }
    return false;
}

// Each participant of a conference costs one query. Skype's largest calls
// (Skypecasts) held a few hundred listeners; a larger count is not a real
// one and would flood Skype with queries.
constexpr long kMaxConferenceParticipants = 1000;

const char* const kSkypeCastTitle = "Skype Cast";

}  // namespace

// Checked in this order; other properties are ignored.
const QMXSkypeIF::CallPropertyKind QMXSkypeIF::kCallProperties[] = {
    {"STATUS", &QMXSkypeIF::OnCallStatus},
    {"PARTNER_DISPNAME", &QMXSkypeIF::OnPartnerDisplayName},
    {"PARTNER_HANDLE", &QMXSkypeIF::OnPartnerHandle},
    {"SUBJECT", &QMXSkypeIF::OnCallSubject},
    {"CONF_PARTICIPANTS_COUNT", &QMXSkypeIF::OnConfParticipantsCount},
    {"CONF_PARTICIPANT", &QMXSkypeIF::OnConfParticipant},
    {"DURATION", &QMXSkypeIF::OnCallDuration},
    {"TYPE", &QMXSkypeIF::OnCallTypeReply},
};

void QMXSkypeIF::SetUploadHooks(std::function<void()> pause, std::function<void()> resume)
{
    m_pauseUploads = std::move(pause);
    m_resumeUploads = std::move(resume);
}

void QMXSkypeIF::HandleCallNotification(const wxString& callId, const wxString& property, const wxString& value)
{
    for (const CallPropertyKind& kind : kCallProperties) {
        if (property == kind.property) {
            (this->*kind.handler)(callId, value);
            return;
        }
    }
}

void QMXSkypeIF::OnCallStatus(const wxString& callId, const wxString& status)
{
    if (status == "RINGING")
        OnCallRinging(callId);
    else if (status == "INPROGRESS")
        OnCallInProgress(callId);
    else if (status == "FINISHED" || IsHoldStatus(status))
        OnCallEnded(callId);
    else if (IsFailureStatus(status))
        OnCallFailed(callId, status);
    // A held call keeps its contacts for when it goes on.
    if (status == "FINISHED" || IsFailureStatus(status))
        ForgetCallContacts(callId);
}

void QMXSkypeIF::OnCallRinging(const wxString& callId)
{
    m_callNames[callId] = wxString();
    sendGetPartnerNameCmd(callId);
    sendGetCallTypeCmd(callId);
    // The rules per contact are looked up by the partner's handle.
    sendGetPartnerHandleCmd(callId);
    // The device names the local capture picks its microphone by are
    // refreshed, but not under a running recording.
    if (!m_recording) {
        sendGetAudioInCmd();
        sendGetAudioOutCmd();
    }
    if (m_settings.ShowToolbar())
        appcmd::Post(CMD_FOCUS);
}

void QMXSkypeIF::OnCallInProgress(const wxString& callId)
{
    m_callState = kCallStateInProgress;
    PauseUploads();
    if (m_recording) {
        // Another call taken during a recorded one: followed too, and the
        // recording ends when the last of them ends.
        if (!m_activeCalls.Contains(callId)) {
            wxLogMessage("adding call id %s", callId);
            m_activeCalls.Add(callId);
        }
        RequestNameIfUnknown(callId);
        Recorder().Resume();
        return;
    }
    if (!m_activeCalls.Contains(callId)) {
        GiveWayToSkypeCall();
        // The user already records (the sound card): the call's ports take
        // over, as the user asked for a recording.
        if (Recorder().IsRecording()) {
            m_activeCalls.Add(callId);
            if (startCallRecording(callId) < 0)
                wxLogError("startCallRecording failed");
            return;
        }
        // A call left alone stays so (a rule changed meanwhile applies to
        // the next call).
        if (!m_leftAlone.Contains(callId))
            ApplyRecordingChoice(callId, true);
        return;
    }
    // The call was offered and the user asked for it (the answer to the
    // status query of StartRecordingByUser).
    if (startCallRecording(callId) < 0)
        wxLogError("startCallRecording failed");
    wxLogMessage("user initiated call recording start");
}

// FINISHED and the hold statuses: a held call ends its recording; taken off
// hold it is in progress again and a new recording starts.
void QMXSkypeIF::OnCallEnded(const wxString& callId)
{
    m_awaitingPartner.erase(callId);
    if (m_activeCalls.Contains(callId) && StopRecording(callId) < 0)
        wxLogError("StopRecording failed for call id %s", callId);
    if (m_activeCalls.Empty()) {
        m_callState = kCallStateFinished;
        m_durationCheckTimer.Stop();
        m_durationExpiries = 0;
        ResumeUploads();
        if (m_callsEnded)
            m_callsEnded();
    }
}

// A call that failed, was missed, refused, busy or cancelled. When it was the
// only call followed, everything learnt is dropped. While other calls go on
// (a second call missed during a recorded one) only the failed call is
// forgotten: the recorded call keeps its place in the list, so that its
// FINISHED still stops the recording, and its partner's name, so that the
// recording is still titled with it. A recorded call that fails ends its
// recording as a finished one does, titled with what is known.
void QMXSkypeIF::OnCallFailed(const wxString& callId, const wxString& status)
{
    wxLogMessage("Call failed with reason %s", status);
    m_awaitingPartner.erase(callId);
    if (m_recording && m_activeCalls.Contains(callId) && StopRecording(callId) < 0)
        wxLogError("StopRecording failed for call id %s", callId);
    m_activeCalls.Remove(callId);
    if (!m_activeCalls.Empty()) {
        m_callNames.Remove(callId);
        return;
    }
    m_callNames.Clear();
    m_subject.clear();
    ResumeUploads();
}

void QMXSkypeIF::OnPartnerDisplayName(const wxString& callId, const wxString& name)
{
    m_callNames[callId] = name;
    wxLogMessage("Display name for call id %s is %s", callId, name);
    const wxString partner = m_callContacts.Partner(callId);
    if (!partner.empty())
        m_settings.NoteContact(partner, name);
}

void QMXSkypeIF::OnPartnerHandle(const wxString& callId, const wxString& handle)
{
    const wxString partner = handle.Strip(wxString::both);
    if (partner.empty())
        return;
    m_callContacts.SetPartner(callId, partner);
    wxLogDebug("Partner handle for call id %s is %s", callId, partner);
    for (const CallNameTable::Entry& entry : m_callNames.Entries())
        if (entry.first == callId && !entry.second.empty() && entry.second != kSkypeCastTitle)
            m_settings.NoteContact(partner, entry.second);
    const auto awaiting = m_awaitingPartner.find(callId);
    if (awaiting == m_awaitingPartner.end())
        return;
    const bool follow = awaiting->second;
    m_awaitingPartner.erase(awaiting);
    if (!m_recording && !m_activeCalls.Contains(callId))
        ApplyRecordingChoice(callId, follow);
}

void QMXSkypeIF::OnCallSubject(const wxString& callId, const wxString& subject)
{
    m_subject = subject;
    m_subject.Replace("+", " ");
    m_callNames[callId] = kSkypeCastTitle;
    wxLogMessage("Skypecast subject for call id %s is %s", callId, m_subject);
}

void QMXSkypeIF::OnConfParticipantsCount(const wxString& callId, const wxString& count)
{
    // A late count after the call ended would ask for people no longer there.
    if (m_callState == kCallStateFinished)
        return;
    long n = 0;
    if (!count.ToLong(&n, 10))
        return;
    wxLogDebug("number of participatnts is %ld", n);
    if (n > kMaxConferenceParticipants) {
        wxLogWarning("participant count %s of call id %s ignored", count, callId);
        return;
    }
    if (n <= m_participantsSeen)
        return;
    for (long i = m_participantsSeen; i < n; ++i)
        sendGetConfParticipantCmd(callId, static_cast<int>(i));
    m_participantsSeen = n;
}

void QMXSkypeIF::OnConfParticipant(const wxString& callId, const wxString& participant)
{
    wxString index;
    wxString name;
    wxString handle;
    if (!skypeapi::SplitConfParticipant(participant, &index, &name, &handle))
        return;
    wxLogDebug("count %s name %s", index, name);
    m_callContacts.AddParticipant(callId, handle);
    m_settings.NoteContact(handle, name);
    // A participant whose joining ends the recording is not in it: the
    // recording is neither titled nor tagged with them.
    if (m_recording && m_activeCalls.Contains(callId) && StoppedByNewParticipant(callId, handle, name))
        return;
    // Participant 0 is the call's own partner: its display name, when known,
    // is kept.
    if (index == "0") {
        wxString& partner = m_callNames[callId];
        if (partner.empty())
            partner = name;
    } else {
        m_callNames[index] = name;
    }
}

// Every DURATION of a recorded call re-arms the duration check. Otherwise the
// first one seen starts (or offers) the recording of a call that was already
// running when the link attached.
void QMXSkypeIF::OnCallDuration(const wxString& callId, const wxString&)
{
    if (m_durationCheckTimer.IsRunning()) {
        StartDurationCheck();
        return;
    }
    if (!m_lastCallId.empty())
        return;
    // Nothing asked for this call's partner yet (its ringing was missed).
    if (m_settings.HasContactRules() && m_callContacts.Partner(callId).empty())
        sendGetPartnerHandleCmd(callId);
    GiveWayToSkypeCall();
    ApplyRecordingChoice(callId, false);
    m_lastCallId = callId;
}

void QMXSkypeIF::OnCallTypeReply(const wxString&, const wxString& type)
{
    if (type == "INCOMING_PSTN" || type == "INCOMING_P2P")
        m_callType = kCallTypeIncoming;
    else if (type == "OUTGOING_PSTN" || type == "OUTGOING_P2P")
        m_callType = kCallTypeOutgoing;
}

int QMXSkypeIF::startCallRecording(const wxString& callId)
{
    if (m_stopInProgress) {
        wxLogError("cannot start recording since stop recording is in progress");
        return 0;
    }
    if (m_recording) {
        Recorder().Resume();
        wxLogMessage("recording already in progress");
        return 0;
    }
    // A call taking over the user's own recording stays the user's; a new
    // one is the rules' (taken when the call was decided).
    if (!Recorder().IsRecording())
        m_userStarted = false;
    m_activeCalls.Add(callId);
    // Known while the audio is hooked: the recorder keeps the call's
    // partner with its file from then on.
    m_recordedCallId = callId;
    if (HookCallAudio(callId) < 0) {
        // Nothing of the failed start stays: the next call records normally.
        m_recordedCallId.clear();
        Recorder().AbandonRecording();
        notify::Get()->NotifyEncoderFailure();
        return -1;
    }

    m_recording = true;
    notify::Get()->NotifyRecordingStarted();
    appcmd::Post(CMD_RECORDING_STARTED);
    wxLogMessage("recording started for call id %s", callId);
    RequestNameIfUnknown(callId);
    StartDurationCheck();
    m_linkCheckTimer.StartOnce(kLinkCheckMs);
    return 0;
}

// The recorder listens on two ports, Skype is told to copy the call's
// microphone (the local voice) to the first and its speaker output (the
// remote voice, still played on the sound card) to the second, and the
// recorder waits for Skype to connect.
int QMXSkypeIF::HookCallAudio(const wxString& callId)
{
    CallRecorder& recorder = Recorder();
    unsigned short inPort = 0;
    unsigned short outPort = 0;
    if (recorder.InitializeSockets(inPort, outPort) < 0) {
        wxLogError("InitializeSockets failed");
        return -1;
    }
    if (sendCaptureMicAlterCallCmd(callId, inPort) < 0) {
        wxLogError("sendCaptureMicAlterCallCmd failed");
        return -1;
    }
    if (sendOutputPortAlterCallCmd(callId, outPort) < 0) {
        wxLogError("sendOutputPortAlterCallCmd failed");
        UnhookCallAudio(callId);
        return -1;
    }
    // No audio thread yet unless one runs: WaitForConnect starts it.
    if (recorder.StartRecording(false) < 0) {
        wxLogError("StartRecording failed");
        UnhookCallAudio(callId);
        return -1;
    }
    if (recorder.WaitForConnect() < 0) {
        UnhookCallAudio(callId);
        wxLogError("WaitForConnect failed");
        return -1;
    }
    return 0;
}

// Skype's copies go back to the sound card alone.
void QMXSkypeIF::UnhookCallAudio(const wxString& callId)
{
    if (sendDefaultAlterCallCmd(callId) < 0)
        wxLogError("sendDefaultAlterCallCmd failed");
}

int QMXSkypeIF::OnStopRequest(unsigned recordingId)
{
    if (recordingId != recording::kAnyRecording && recordingId != Recorder().GetRecordingId()) {
        wxLogDebug("stop request for recording %u ignored: it has ended", recordingId);
        return 0;
    }
    return StopRecording(wxString());
}

// Skype left the session bus: a recorded call cannot go on, so its
// recording ends now (kept, with the audio that came) instead of after the
// duration checks run out.
void QMXSkypeIF::OnSkypeLeft()
{
    wxLogWarning("Skype left the session bus");
    if (m_connected) {
        m_connected = false;
        m_ui.RedrawTrayIcon(false);
    }
    if (!m_recording)
        return;
    Recorder().NoteLinkLost();
    m_activeCalls.Clear();
    FinishCallRecording();
}

int QMXSkypeIF::StopRecording(const wxString& callId)
{
    if (m_stopInProgress) {
        wxLogError("stop recording already in progress");
        return 0;
    }
    m_stopInProgress = true;
    if (!m_activeCalls.Empty())
        m_lastCallId = m_activeCalls.First();
    const bool hookedCallLeft = !callId.empty() && callId == m_lastCallId;
    if (!callId.empty() && m_activeCalls.Contains(callId)) {
        wxLogMessage("removing call id %s", callId);
        m_activeCalls.Remove(callId);
    }
    if (m_recording) {
        // The user, a link error or the exit: unhook the call's ports and end
        // the recording whatever calls remain.
        if (callId.empty()) {
            if (sendDefaultAlterCallCmd(m_lastCallId) < 0)
                wxLogError("sendDefaultAlterCallCmd failed");
            m_activeCalls.Clear();
        }
        if (m_activeCalls.Empty()) {
            FinishCallRecording();
            return 0;
        }
        if (hookedCallLeft) {
            RecordRemainingCall();
            return 0;
        }
        // A call that was not hooked ended: the recording goes on, and is
        // not titled with that call's partner.
        m_callNames.Remove(callId);
    } else {
        m_callNames.Clear();
        m_subject.clear();
    }
    // A recording the user started without a hooked call ends here too.
    if (callId.empty()) {
        Recorder().FinishRecording();
        appcmd::Post(CMD_RECORDING_FINISHED);
    }
    m_stopInProgress = false;
    return 0;
}

// The hooked call ended (or was held) while another call goes on: only the
// hooked call's audio reaches the recorder, so its recording ends here,
// titled with its own partner, and a new one hooks the remaining call's
// ports and takes its partner's name.
void QMXSkypeIF::RecordRemainingCall()
{
    const wxString next = m_activeCalls.First();
    const bool userStarted = m_userStarted;
    CallNameTable remaining;
    for (const wxString& id : m_activeCalls.Ids()) {
        remaining[id] = m_callNames[id];
        m_callNames.Remove(id);
    }
    FinishCallRecording();
    for (const CallNameTable::Entry& entry : remaining.Entries())
        m_callNames[entry.first] = entry.second;
    wxLogMessage("call id %s goes on: recording it", next);
    if (startCallRecording(next) < 0)
        wxLogError("startCallRecording failed");
    // The same call goes on: a recording the user started stays theirs.
    m_userStarted = userStarted;
}

void QMXSkypeIF::FinishCallRecording()
{
    wxLogMessage("recording stopped for call id %s", m_lastCallId);
    m_recording = false;
    m_participantsSeen = 0;
    m_durationCheckTimer.Stop();
    // Saves the file, asking GetCallTitle for its name.
    Recorder().FinishRecording();
    appcmd::Post(CMD_RECORDING_FINISHED);
    m_stopInProgress = false;
    m_linkCheckTimer.Stop();
}

int QMXSkypeIF::StartRecordingByUser()
{
    const wxString callId = CallToCheck();
    if (!callId.empty()) {
        m_activeCalls.Add(callId);
        if (sendGetCallStatusCmd(callId) < 0)
            wxLogError("sendGetCallStatusCmd failed");
    }
    if (Recorder().StartRecording(true) < 0) {
        notify::Get()->NotifyEncoderFailure();
        return -1;
    }
    m_userStarted = true;
    TakeRulesSnapshot();
    notify::Get()->NotifyRecordingStarted();
    appcmd::Post(CMD_RECORDING_STARTED);
    if (m_settings.ShowToolbar())
        appcmd::Post(CMD_FOCUS);
    if (!IsConnected() && !m_ui.RecordsWithoutSkype()) {
        appcmd::Post(CMD_SHOW_MESSAGE,
                     "Recording started. <b><font color='#ff0000'>WARNING: Skype call will not be recorded as "
                     "Tarnel is not connected to Skype! <a href='" +
                         product::ServiceBaseUrl() +
                         "/blog/2008/07/waiting-for-skype-connection/'>Read more</a></font></b>");
    }
    Ping();
    wxLogMessage("recording started");
    return 0;
}

wxString QMXSkypeIF::GetCallTitle(wxString& description)
{
    const wxString title = ComposeCallTitle(description);
    // The record keeps its call's partner, so the library can offer a rule
    // for that contact.
    wxString partner, partnerName;
    PeekPartner(partner, partnerName);
    m_settings.NoteRecordedPartner(partner, partnerName);
    m_recordedCallId.clear();
    m_callNames.Clear();
    m_subject.clear();
    return title;
}

void QMXSkypeIF::PeekPartner(wxString& handle, wxString& name) const
{
    handle = m_callContacts.Partner(m_recordedCallId);
    name.clear();
    for (const CallNameTable::Entry& entry : m_callNames.Entries())
        if (!handle.empty() && entry.first == m_recordedCallId)
            name = entry.second;
}

wxString QMXSkypeIF::PeekCallTitle() const
{
    wxString description;
    return ComposeCallTitle(description);
}

wxString QMXSkypeIF::ComposeCallTitle(wxString& description) const
{
    wxString title;
    if (m_callNames.Size() < 2) {
        if (m_callNames.Size() == 1)
            title = m_callNames.Entries().front().second;
        if (title.empty())
            title = "Untitled";
        description = m_subject;
    } else {
        title = "Conference Call";
        description.clear();
        for (const CallNameTable::Entry& entry : m_callNames.Entries())
            description += entry.second + " ";
        if (!m_subject.empty()) {
            title = kSkypeCastTitle;
            description += m_subject;
        }
    }
    return title;
}

// No DURATION for a while: ask Skype how the call is; a FINISHED answer stops
// the recording normally. After too many unanswered checks the call is taken
// to be gone and the recording is stopped.
void QMXSkypeIF::OnDurationCheckTimer()
{
    if (m_durationExpiries >= kDurationCheckExpiries) {
        wxLogError("duration check timer expiry threshold reached");
        recording::RequestStop(Recorder().GetRecordingId());
        m_durationCheckTimer.Stop();
        return;
    }
    ++m_durationExpiries;
    m_durationCheckTimer.StartOnce(kDurationCheckMs);
    const wxString callId = CallToCheck();
    if (callId.empty()) {
        wxLogError("no last known call id found");
        return;
    }
    if (sendGetCallStatusCmd(callId) < 0)
        wxLogError("sendGetCallStatusCmd failed");
}

// Skype took the port commands but has sent no audio on either port within
// a minute: the recording would stay silent, so it is stopped as a link
// error. (A call with one side only is recorded with that side.)
void QMXSkypeIF::OnLinkCheckTimer()
{
    if (Recorder().GetCallBytesReceived() > 0)
        return;
    recording::RequestStop(Recorder().GetRecordingId());
    wxLogError("recording stopped, skype link error");
}

// A contact without a rule follows auto_record; a call with several
// contacts (a conference) takes the most careful rule among them. The rules
// are those of TakeRulesSnapshot.
QMXSkypeIF::RecordingChoice QMXSkypeIF::ChooseRecording(const wxString& callId) const
{
    const ContactRule byDefault = storage::RuleOfAutoRecord(m_settings.AutoRecord());
    ContactRule rule = byDefault;
    if (!m_rulesAtStart.empty()) {
        if (m_callContacts.Partner(callId).empty())
            return RecordingChoice::WaitForPartner;
        rule = ContactRule::Always;
        for (const wxString& handle : m_callContacts.Handles(callId))
            rule = storage::Strictest(rule, RuleAtStart(handle).value_or(byDefault));
    }
    switch (rule) {
    case ContactRule::Always: return RecordingChoice::Record;
    case ContactRule::Never: return RecordingChoice::Skip;
    case ContactRule::Ask: break;
    }
    return RecordingChoice::Offer;
}

void QMXSkypeIF::ApplyRecordingChoice(const wxString& callId, bool follow)
{
    TakeRulesSnapshot();
    switch (ChooseRecording(callId)) {
    case RecordingChoice::WaitForPartner:
        // Decided when Skype names the partner (asked for at ringing).
        if (m_awaitingPartner.emplace(callId, follow).second)
            wxLogMessage("call id %s waits for its partner's handle", callId);
        return;
    case RecordingChoice::Skip:
        wxLogMessage("call id %s is not recorded: a contact of the call is never recorded", callId);
        // Neither its DURATION notifications nor a repeated INPROGRESS
        // decide it again.
        m_lastCallId = callId;
        m_leftAlone.Add(callId);
        return;
    case RecordingChoice::Offer:
        if (follow)
            m_activeCalls.Add(callId);
        OfferRecording(callId);
        return;
    case RecordingChoice::Record:
        if (startCallRecording(callId) < 0)
            wxLogError("startCallRecording failed");
        return;
    }
}

// The prompt names the partner, with links that set a rule for the
// contact, once Skype has told who it is.
void QMXSkypeIF::OfferRecording(const wxString& callId)
{
    const wxString handle = m_callContacts.Partner(callId);
    wxString name;
    for (const CallNameTable::Entry& entry : m_callNames.Entries())
        if (entry.first == callId)
            name = entry.second;
    wxLogMessage("call id %s offered for recording", callId);
    notify::Get()->NotifyRecordPrompt(handle, name.empty() ? handle : name);
}

// A participant who joins a recorded call and was never to be recorded
// (by the rules as they were when the recording started) ends the
// recording at that moment; what came before is kept and the notice says
// why it stopped. A recording the user started goes on.
bool QMXSkypeIF::StoppedByNewParticipant(const wxString& callId, const wxString& handle, const wxString& name)
{
    if (handle.empty() || RuleAtStart(handle) != ContactRule::Never)
        return false;
    if (m_userStarted) {
        wxLogMessage("%s is never recorded, but the user started this recording: it goes on", handle);
        return false;
    }
    StopForNeverRecorded(callId, handle, name);
    return true;
}

void QMXSkypeIF::StopForNeverRecorded(const wxString& callId, const wxString& handle, const wxString& name)
{
    wxLogMessage("call id %s: %s joined and is never recorded; the recording stops here", callId, handle);
    UnhookCallAudio(m_recordedCallId.empty() ? m_activeCalls.First() : m_recordedCallId);
    Recorder().NoteStopReason("Recording stopped: " + (name.empty() ? handle : name) + " is never recorded");
    // Neither its DURATION notifications nor a repeated INPROGRESS record
    // the call again.
    m_lastCallId = callId;
    m_leftAlone.Add(callId);
    m_activeCalls.Clear();
    FinishCallRecording();
}

// Contacts' rules are kept in lower case: Skype handles do not tell case.
void QMXSkypeIF::TakeRulesSnapshot()
{
    m_rulesAtStart.clear();
    if (!m_settings.HasContactRules())
        return;
    for (const ContactRuleRow& row : m_settings.ContactRules()) {
        const auto [entry, fresh] = m_rulesAtStart.emplace(row.handle.Lower(), row.rule);
        if (!fresh)
            entry->second = storage::Strictest(entry->second, row.rule);
    }
}

std::optional<ContactRule> QMXSkypeIF::RuleAtStart(const wxString& handle) const
{
    const auto found = m_rulesAtStart.find(handle.Lower());
    if (found == m_rulesAtStart.end())
        return std::nullopt;
    return found->second;
}

// Another application's call recorded from the sound server ends (kept)
// when a Skype call begins: the Skype call is recorded, or not, by its own
// rule, and never inside the other recording.
void QMXSkypeIF::GiveWayToSkypeCall()
{
    if (Recorder().RecordsApplication())
        Recorder().EndApplicationRecording();
}

void QMXSkypeIF::ForgetCallContacts(const wxString& callId)
{
    m_callContacts.Remove(callId);
    m_awaitingPartner.erase(callId);
    m_leftAlone.Remove(callId);
}

CallRecorder& QMXSkypeIF::Recorder()
{
    static NoRecorder none;
    return m_recorder ? *m_recorder : none;
}

void QMXSkypeIF::RequestNameIfUnknown(const wxString& callId)
{
    if (!m_callNames[callId].empty())
        return;
    wxLogError("resending sendGetPartnerNameCmd");
    sendGetPartnerNameCmd(callId);
}

// A fresh check: the count of a previous recording's check does not carry
// over into this one.
void QMXSkypeIF::StartDurationCheck()
{
    m_durationExpiries = 0;
    m_durationCheckTimer.StartOnce(kDurationCheckMs);
}

// The call a status query is about: the first call followed, else the last
// one known; empty when there is none.
wxString QMXSkypeIF::CallToCheck() const
{
    return m_activeCalls.Empty() ? m_lastCallId : m_activeCalls.First();
}

void QMXSkypeIF::PauseUploads()
{
    if (m_pauseUploads)
        m_pauseUploads();
}

void QMXSkypeIF::ResumeUploads()
{
    if (m_resumeUploads)
        m_resumeUploads();
}
