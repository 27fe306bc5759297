#pragma once
// ApplicationRecording decides, from the stream watch's events, when another
// application's call is recorded: while the setting record_apps is on, an
// application that opens a recording stream on the microphone starts a
// recording (when nothing is being recorded and the application is on the
// user's list, or the list is empty), titled after the call's window (the
// desktop's window of the stream's process, where there is one) or else
// after the application; the recording ends when that stream closes.
//
// The application is a contact under the handle "app:<name>", and its rule
// goes before the list: "never" is never recorded, "always" is recorded
// (while record_apps is on) whether listed or not, and "ask" shows the
// record prompt, whose acceptance (AcceptOffer) records the call. The
// recording's partner is that handle with the application's name. A recording that ended otherwise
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
#include <optional>

#include <wx/string.h>

#include "recording/application_streams.h"
#include "storage/contact_rules.h"

class QMXRecorder;

class ApplicationRecording {
public:
    // The longest application name kept for titles and logs.
    static constexpr size_t kMaxNameChars = 64;
    // The longest window title kept for a recording's title.
    static constexpr size_t kMaxWindowTitleChars = 128;

    // A contact's rule by handle (the library's rules in memory: never waits).
    using RuleLookup = std::function<std::optional<ContactRule>(const wxString& handle)>;
    // The title of a process's window; empty when there is none.
    using WindowTitleLookup = std::function<wxString(long processId)>;

    explicit ApplicationRecording(QMXRecorder& recorder) : m_recorder(recorder) {}

    // Whether a Skype call is in progress (unset: never).
    void SetSkypeCallCheck(std::function<bool()> inCall) { m_skypeInCall = std::move(inCall); }
    // Unset: no application has a rule.
    void SetRuleLookup(RuleLookup rules) { m_rules = std::move(rules); }
    // Unset: recordings are titled after the application.
    void SetWindowTitleLookup(WindowTitleLookup titles) { m_windowTitle = std::move(titles); }

    void OnStreamEvent(const ApplicationStreamEvent& event);
    // The last Skype call has ended.
    void OnSkypeCallsEnded();
    // The user accepted the record prompt (or asked to record): the
    // application offered, when still on the microphone and nothing is
    // recorded, is recorded. False when there was nothing to accept.
    bool AcceptOffer();

    // The name an application gives itself, made fit for a title: no
    // control characters or direction overrides, trimmed, at most
    // kMaxNameChars characters; "Unknown application" when nothing is left.
    static wxString CleanName(const wxString& application);
    // A window's title made fit the same way (at most
    // kMaxWindowTitleChars); empty when nothing is left.
    static wxString CleanWindowTitle(const wxString& title);
    // The application is one whose calls are recorded (names compare
    // without case; an empty list takes every application).
    static bool IsChosen(const wxString& application, const wxString& chosenNames);

private:
    struct OpenStream {
        wxString application;  // cleaned
        long processId = 0;
    };

    void OnOpened(uint32_t stream, const OpenStream& open);
    void OnClosed(uint32_t stream);
    bool Follows() const;
    void RecordAnyOpen();
    void StartFor(uint32_t stream);
    void Offer(uint32_t stream);
    void Record(uint32_t stream);

    static constexpr uint32_t kNoStream = UINT32_MAX;

    QMXRecorder& m_recorder;
    std::function<bool()> m_skypeInCall;
    RuleLookup m_rules;
    WindowTitleLookup m_windowTitle;
    std::map<uint32_t, OpenStream> m_open;  // streams open on the microphone, by index
    uint32_t m_followed = kNoStream;        // the stream whose recording runs or ran
    uint32_t m_offered = kNoStream;         // the stream the record prompt offers
    unsigned m_recordingId = 0;             // that recording's number
};
