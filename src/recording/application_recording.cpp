#include "recording/application_recording.h"

#include <wx/log.h>

#include "app/app_commands.h"
#include "app/notifications.h"
#include "app/text_safety.h"
#include "recording/recorder.h"
#include "storage/settings.h"

wxString ApplicationRecording::CleanName(const wxString& application)
{
    wxString name = textsafety::WithoutUnsafe(application);
    name.Trim(true).Trim(false);
    if (name.length() > kMaxNameChars)
        name = name.Left(kMaxNameChars).Trim(true);
    return name.empty() ? wxString("Unknown application") : name;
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
        OnOpened(event.stream, CleanName(event.application));
        break;
    case ApplicationStreamEvent::kClosed:
        OnClosed(event.stream);
        break;
    case ApplicationStreamEvent::kServerLost:
        // A recording from it ends by itself; the streams are gone.
        m_open.clear();
        m_followed = kNoStream;
        break;
    case ApplicationStreamEvent::kServerFound:
        break;
    }
}

void ApplicationRecording::OnOpened(uint32_t stream, const wxString& application)
{
    m_open[stream] = application;
    wxLogMessage("%s opened the microphone", textsafety::EscapeUnsafe(application));
    if (!Follows())
        StartFor(stream);
}

void ApplicationRecording::OnClosed(uint32_t stream)
{
    const auto found = m_open.find(stream);
    if (found == m_open.end())
        return;
    wxLogMessage("%s closed the microphone", textsafety::EscapeUnsafe(found->second));
    m_open.erase(found);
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

void ApplicationRecording::StartFor(uint32_t stream)
{
    QMXSettings* settings = QMXSettings::Get();
    const wxString& application = m_open[stream];
    if (!settings->GetRecordApplications() || m_recorder.IsRecording())
        return;
    if (m_skypeInCall && m_skypeInCall()) {
        wxLogMessage("%s is not recorded during a Skype call", textsafety::EscapeUnsafe(application));
        return;
    }
    if (!IsChosen(application, settings->GetRecordApplicationNames())) {
        wxLogMessage("%s is not among the applications whose calls are recorded",
                     textsafety::EscapeUnsafe(application));
        return;
    }
    if (m_recorder.StartApplicationRecording(application) < 0) {
        notify::Get()->NotifyEncoderFailure();
        return;
    }
    m_followed = stream;
    m_recordingId = m_recorder.GetRecordingId();
    wxLogMessage("recording the call of %s", textsafety::EscapeUnsafe(application));
    notify::Get()->NotifyRecordingStarted();
    appcmd::Post(CMD_RECORDING_STARTED);
}
