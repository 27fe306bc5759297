#include "recording/application_recording.h"

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/text_safety.h"
#include "recording/recorder.h"
#include "storage/settings.h"

namespace {

// No control characters or direction overrides, trimmed, at most maxChars.
wxString Cleaned(const wxString& text, size_t maxChars)
{
    wxString clean = textsafety::WithoutUnsafe(text);
    clean.Trim(true).Trim(false);
    if (clean.length() > maxChars)
        clean = clean.Left(maxChars).Trim(true);
    return clean;
}

}  // namespace

wxString ApplicationRecording::CleanName(const wxString& application)
{
    const wxString name = Cleaned(application, kMaxNameChars);
    return name.empty() ? wxString("Unknown application") : name;
}

wxString ApplicationRecording::CleanWindowTitle(const wxString& title)
{
    return Cleaned(title, kMaxWindowTitleChars);
}

bool ApplicationRecording::IsChosen(const wxString& application, const wxString& chosenNames)
{
    const std::vector<wxString> chosen = QMXSettings::ApplicationNameList(chosenNames);
    if (chosen.empty())
        return true;
    for (const wxString& name : chosen) {
        if (name.CmpNoCase(application) == 0)
            return true;
    }
    return false;
}

void ApplicationRecording::OnStreamEvent(const ApplicationStreamEvent& event)
{
    switch (event.kind) {
    case ApplicationStreamEvent::kOpened:
        OnOpened(event.stream, OpenStream{CleanName(event.application), event.processId});
        break;
    case ApplicationStreamEvent::kClosed:
        OnClosed(event.stream);
        break;
    case ApplicationStreamEvent::kServerLost:
        // A recording from it ends by itself; the streams are gone.
        m_open.clear();
        m_followed = kNoStream;
        m_offered = kNoStream;
        break;
    case ApplicationStreamEvent::kServerFound:
        break;
    }
}

void ApplicationRecording::OnOpened(uint32_t stream, const OpenStream& open)
{
    m_open[stream] = open;
    wxLogMessage("%s opened the microphone", textsafety::EscapeUnsafe(open.application));
    if (!Follows())
        StartFor(stream);
}

void ApplicationRecording::OnClosed(uint32_t stream)
{
    const auto found = m_open.find(stream);
    if (found == m_open.end())
        return;
    wxLogMessage("%s closed the microphone", textsafety::EscapeUnsafe(found->second.application));
    m_open.erase(found);
    if (stream == m_offered)
        m_offered = kNoStream;
    if (stream != m_followed)
        return;
    m_followed = kNoStream;
    if (m_recorder.RecordsApplication() && m_recorder.GetRecordingId() == m_recordingId) {
        m_recorder.FinishRecording();
        appcmd::Post(CMD_RECORDING_FINISHED);
    }
    RecordAnyOpen();
}

// The Skype call ended the application's recording, or kept it from
// starting: what is still on the microphone is a call of its own again.
void ApplicationRecording::OnSkypeCallsEnded()
{
    if (m_open.empty() || m_recorder.IsRecording())
        return;
    m_followed = kNoStream;
    RecordAnyOpen();
}

// The first application still on the microphone that may be recorded is.
void ApplicationRecording::RecordAnyOpen()
{
    for (const auto& open : m_open) {
        StartFor(open.first);
        if (Follows())
            break;
    }
}

// A followed stream whose recording ended otherwise still counts until it
// closes: the user's stop is not undone by the same call.
bool ApplicationRecording::Follows() const
{
    return m_followed != kNoStream;
}

// The application's rule goes first; without one, the list of chosen
// applications decides.
void ApplicationRecording::StartFor(uint32_t stream)
{
    QMXSettings* settings = QMXSettings::Get();
    const wxString& application = m_open[stream].application;
    if (!settings->GetRecordApplications() || m_recorder.IsRecording())
        return;
    if (m_skypeInCall && m_skypeInCall()) {
        wxLogMessage("%s is not recorded during a Skype call", textsafety::EscapeUnsafe(application));
        return;
    }
    const std::optional<ContactRule> rule =
        m_rules ? m_rules(storage::ApplicationHandle(application)) : std::nullopt;
    if (rule == ContactRule::Never) {
        wxLogMessage("%s is never recorded (its recording rule)", textsafety::EscapeUnsafe(application));
        return;
    }
    if (!rule && !IsChosen(application, settings->GetRecordApplicationNames())) {
        wxLogMessage("%s is not among the applications whose calls are recorded",
                     textsafety::EscapeUnsafe(application));
        return;
    }
    if (rule == ContactRule::Ask)
        Offer(stream);
    else
        Record(stream);
}

// Asked once per stream: the prompt is not shown again when the same call
// is considered again (after a Skype call, another stream's end).
void ApplicationRecording::Offer(uint32_t stream)
{
    if (m_offered == stream)
        return;
    m_offered = stream;
    const wxString& application = m_open[stream].application;
    wxLogMessage("the call of %s is offered for recording", textsafety::EscapeUnsafe(application));
    notify::Get()->NotifyRecordPrompt(storage::ApplicationHandle(application), application);
}

bool ApplicationRecording::AcceptOffer()
{
    if (m_offered == kNoStream || m_open.count(m_offered) == 0 || m_recorder.IsRecording()
        || (m_skypeInCall && m_skypeInCall()))
        return false;
    const uint32_t stream = m_offered;
    m_offered = kNoStream;
    Record(stream);
    return true;
}

void ApplicationRecording::Record(uint32_t stream)
{
    const OpenStream& open = m_open[stream];
    const wxString window =
        m_windowTitle && open.processId > 0 ? CleanWindowTitle(m_windowTitle(open.processId)) : wxString();
    if (m_recorder.StartApplicationRecording(open.application, window) < 0) {
        notify::Get()->NotifyEncoderFailure();
        return;
    }
    m_followed = stream;
    if (m_offered == stream)
        m_offered = kNoStream;
    m_recordingId = m_recorder.GetRecordingId();
    if (window.empty())
        wxLogMessage("recording the call of %s", textsafety::EscapeUnsafe(open.application));
    else
        wxLogMessage("recording the call of %s in the window \"%s\"", textsafety::EscapeUnsafe(open.application),
                     textsafety::EscapeUnsafe(window));
    notify::Get()->NotifyRecordingStarted();
    appcmd::Post(CMD_RECORDING_STARTED);
}
