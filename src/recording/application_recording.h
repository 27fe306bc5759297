#pragma once
// ApplicationRecording decides, from the stream watch's events, when another
// application's call is recorded: while the setting record_apps is on, an
// application that opens a recording stream on the microphone starts a
// recording (when nothing is being recorded and the application is on the
// user's list, or the list is empty), titled after the application; the
// recording ends when that stream closes. A recording that ended otherwise
// (the user's stop, a Skype call taking over, the sound server gone) is not
// started again for the same stream; when the followed stream closes,
// another application's stream still open takes its place. Nothing starts
// during a Skype call (recorded or not): Skype's own use of the microphone
// is its call, decided by the call tracker. When the Skype call ends, the
// applications still on the microphone are recorded again, as when the
// followed stream closes.
//
// Threads: the GUI thread only (the watch's events are posted to it).
#include <cstdint>
#include <functional>
#include <map>

#include <wx/string.h>

#include "recording/application_streams.h"

class QMXRecorder;

class ApplicationRecording {
public:
    // The longest application name kept for titles and logs.
    static constexpr size_t kMaxNameChars = 64;

    explicit ApplicationRecording(QMXRecorder& recorder) : m_recorder(recorder) {}

    // Whether a Skype call is in progress (unset: never).
    void SetSkypeCallCheck(std::function<bool()> inCall) { m_skypeInCall = std::move(inCall); }

    void OnStreamEvent(const ApplicationStreamEvent& event);
    // The last Skype call has ended.
    void OnSkypeCallsEnded();

    // The name an application gives itself, made fit for a title: no
    // control characters or direction overrides, trimmed, at most
    // kMaxNameChars characters; "Unknown application" when nothing is left.
    static wxString CleanName(const wxString& application);
    // The application is one whose calls are recorded (names compare
    // without case; an empty list takes every application).
    static bool IsChosen(const wxString& application, const wxString& chosenNames);

private:
    void OnOpened(uint32_t stream, const wxString& application);
    void OnClosed(uint32_t stream);
    bool Follows() const;
    void RecordAnyOpen();
    void StartFor(uint32_t stream);

    static constexpr uint32_t kNoStream = UINT32_MAX;

    QMXRecorder& m_recorder;
    std::function<bool()> m_skypeInCall;
    std::map<uint32_t, wxString> m_open;  // streams open on the microphone, by index
    uint32_t m_followed = kNoStream;      // the stream whose recording runs or ran
    unsigned m_recordingId = 0;           // that recording's number
};
