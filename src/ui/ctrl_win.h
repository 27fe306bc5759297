#pragma once
// The recording toolbar: a small window near the bottom-right corner with the
// start, pause, stop, browser and folder tools, a level meter for each side
// of the call, and an HTML status strip. It follows the recording state from
// the toolbar events (CMD_RECORDING_*, the level events, CMD_TOOLBAR_STATUS),
// which any thread posts to it through appcmd::Post; it turns tool clicks
// into application commands. Its close box only hides it.
// GUI thread only.
#include <array>
#include <chrono>

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/icon.h>

#include "ui/html_win.h"
#include "ui/quiet_timer.h"
#include "ui/screen_edge.h"
#include "app/call_source.h"
#include "ui/ui_settings.h"

class CtrlWinStatusBar;
class wxHtmlLinkEvent;
class wxLed;
class wxThreadEvent;
class wxToolBar;

// What the toolbar asks of the other components. The tray icon's blinking is
// reached through the process-wide notifier.
struct CtrlWinHost {
    UiSettings settings;      // http_port
    LinkOpener openLink;      // the application's OpenLink when not set
    wxIcon appIcon;           // the application's window icon
};

class QMXCtrlWin : public wxFrame {
public:
    enum {
        ID_START = 6000,
        ID_PAUSE = 6001,
        ID_STOP = 6002,
        ID_BROWSER = 6003,
        ID_FOLDER = 6004,
    };

    // Created hidden. layout says where the panel is (read from the display
    // when not given). Becomes the target of the toolbar events.
    explicit QMXCtrlWin(CtrlWinHost host = CtrlWinHost(), const ScreenLayout* layout = nullptr);
    ~QMXCtrlWin() override;

    // Shows an HTML fragment in the status strip.
    void SetStatus(const wxString& text);
    // The strip says whether calls can be recorded: waiting for Skype, or
    // ready to record from the sound server (Skype's own ready line, with
    // its test link, comes from the Skype link). Not while a recording runs
    // or is paused: its state stays in the strip.
    void ShowCallSource(CallSource source);

    // State, for tests and screenshots.
    const wxString& GetStatus() const { return m_status; }
    bool IsRecording() const { return m_recording; }
    wxLed* SpeakerLed(int i) const { return m_speaker.leds[i]; }
    wxLed* MicLed(int i) const { return m_mic.leds[i]; }
    // The meters are read on a timer while a recording runs and the window
    // is shown; tests drive a read themselves, with the time of their own.
    using MeterClock = std::chrono::steady_clock;
    void ReadMeters() { ReadMeters(MeterClock::now()); }
    void ReadMeters(MeterClock::time_point now);
    bool MetersRunning() const { return m_meterTimer.IsRunning(); }
    CtrlWinStatusBar* GetStrip() const { return m_strip; }

protected:
    void OnTool(wxCommandEvent& event);
    void OnToolbarStatus(wxThreadEvent& event);
    void OnRecordingStarted(wxThreadEvent& event);
    void OnRecordingPaused(wxThreadEvent& event);
    void OnRecordingFinished(wxThreadEvent& event);
    void OnShow(wxShowEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnLinkClicked(wxHtmlLinkEvent& event);

private:
    void AddTools();
    void BuildMeters();
    void SetRecordingTools(bool start, bool pause, bool stop);
    void RaiseIfShown();
    void UpdateMeterTimer();
    wxString FrontEndLink(const wxString& page, const wxString& text, bool withBui) const;
    // A segment stays lit 50 ms after the last read that lit it.
    struct Meter {
        std::array<wxLed*, 4> leds{};
        std::array<MeterClock::time_point, 4> litUntil{};
        void Show(int level, MeterClock::time_point now);
        void Clear();
    };

    CtrlWinHost m_host;
    wxToolBar* m_toolBar = nullptr;
    CtrlWinStatusBar* m_strip = nullptr;
    Meter m_speaker;
    Meter m_mic;
    bool m_recording = false;
    wxString m_status;
    QuietTimer m_meterTimer;

    wxDECLARE_EVENT_TABLE();
};
