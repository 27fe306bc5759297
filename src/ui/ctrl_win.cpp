#include "ui/ctrl_win.h"

#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/settings.h>
#include <wx/toolbar.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "app/notifications.h"
#include "app/product.h"
#include "app/web_access.h"
#include "ui/ctrl_win_status_bar.h"
#include "ui/embedded_image.h"
#include "recording/audio_levels.h"
#include "ui/led.h"

namespace {

const wxSize kClientSize(196, 25);
const wxSize kRuleSize(196, 2);
const char* const kLedOnColour = "00FF00";
// A meter's segments light above these levels (of 0..128, a block's peak
// sample): about -42, -28, -20 and -12 dBFS, so speech lights most of the
// meter, a loud side all of it, and silence or faint noise nothing.
constexpr int kThresholds[4] = {0, 4, 12, 32};
// The meters are read 12.5 times a second (each wake-up of the GUI thread
// costs more than the reading; the benchmark in bench/ shows it), each read
// showing the loudest block since the last. A segment lit by a read stays
// lit at least 50 ms (the blink of one segment) and until the next read, so
// a steady sound shows as a steady bar; the reads turn segments off too, with
// no timer per segment. A read that changes nothing costs next to nothing
// (QuietTimer).
constexpr int kMeterReadMs = 80;
constexpr auto kLitTime = std::chrono::milliseconds(50);

struct ToolInfo {
    int id;
    const char* label;
    const char* shortHelp;
    const char* picture;
};

const ToolInfo kTools[] = {
    {QMXCtrlWin::ID_START, "Start", "Start Recording", "tool_start.png"},
    {QMXCtrlWin::ID_PAUSE, "Pause", "Pause Recording", "tool_pause.png"},
    {QMXCtrlWin::ID_STOP, "Stop", "Stop Recording", "tool_stop.png"},
    {QMXCtrlWin::ID_BROWSER, "Browser", "Tarnel Browser", "tool_browser.png"},
    {QMXCtrlWin::ID_FOLDER, "Folder", "Recordings Folder", "tool_folder.png"},
};

// A bar of four segments: a left end, two middles and a right end.
constexpr int kShapes[4] = {wxLed::kLeftEnd, wxLed::kMiddle, wxLed::kMiddle, wxLed::kRightEnd};

}  // namespace

wxBEGIN_EVENT_TABLE(QMXCtrlWin, wxFrame)
    EVT_TOOL_RANGE(QMXCtrlWin::ID_START, QMXCtrlWin::ID_FOLDER, QMXCtrlWin::OnTool)
    EVT_APP_COMMAND(CMD_TOOLBAR_STATUS, QMXCtrlWin::OnToolbarStatus)
    EVT_APP_COMMAND(CMD_RECORDING_STARTED, QMXCtrlWin::OnRecordingStarted)
    EVT_APP_COMMAND(CMD_RECORDING_PAUSED, QMXCtrlWin::OnRecordingPaused)
    EVT_APP_COMMAND(CMD_RECORDING_FINISHED, QMXCtrlWin::OnRecordingFinished)
    EVT_CLOSE(QMXCtrlWin::OnClose)
    EVT_SHOW(QMXCtrlWin::OnShow)
    EVT_HTML_LINK_CLICKED(wxID_ANY, QMXCtrlWin::OnLinkClicked)
wxEND_EVENT_TABLE()

QMXCtrlWin::QMXCtrlWin(CtrlWinHost host, const ScreenLayout* layout)
    : m_host(std::move(host)), m_meterTimer([this] { ReadMeters(); })
{
    if (!m_host.openLink)
        m_host.openLink = [](const wxString& url) { ::OpenLink(url); };

    const ScreenLayout screen = layout ? *layout : ReadScreenLayout();
    Create(nullptr, wxID_ANY, "Tarnel Toolbar", ToolbarPosition(screen), wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "frame");
    if (m_host.appIcon.IsOk())
        SetIcon(m_host.appIcon);
    wxIcon own;
    own.CopyFromBitmap(wxBitmap(EmbeddedImage("toolbar_icon.png")));
    SetIcon(own);

    AddTools();
    BuildMeters();
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    m_toolBar->EnableTool(ID_PAUSE, false);
    m_toolBar->EnableTool(ID_STOP, false);

    m_strip = new CtrlWinStatusBar(this);
    SetStatusBar(m_strip);
    SetStatusBarPane(-1);  // tool help never goes to the strip

    ShowCallSource(CallSource::None);
    SetClientSize(kClientSize);
    Hide();
    appcmd::SetToolbarTarget(this);
}

QMXCtrlWin::~QMXCtrlWin()
{
    // First, so no thread queues another event to a window that is going.
    appcmd::SetToolbarTarget(nullptr);
    m_meterTimer.Stop();
}

void QMXCtrlWin::AddTools()
{
    m_toolBar = CreateToolBar(-1, wxID_ANY, "toolbar");
    for (const ToolInfo& tool : kTools)
        m_toolBar->AddTool(tool.id, tool.label, wxBitmap(EmbeddedImage(tool.picture)), tool.shortHelp);
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    m_toolBar->Realize();
}

void QMXCtrlWin::BuildMeters()
{
    auto* speakerRow = new wxBoxSizer(wxHORIZONTAL);
    auto* micRow = new wxBoxSizer(wxHORIZONTAL);
    for (int i = 0; i < 4; ++i) {
        m_speaker.leds[i] = new wxLed(this, wxID_ANY, kLedOnColour, kShapes[i]);
        m_speaker.leds[i]->Enable();
        m_mic.leds[i] = new wxLed(this, wxID_ANY, kLedOnColour, kShapes[i]);
        m_mic.leds[i]->Enable();
        speakerRow->Add(m_speaker.leds[i], 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 4);
        micRow->Add(m_mic.leds[i], 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 4);
    }

    auto* meters = new wxBoxSizer(wxHORIZONTAL);
    meters->AddSpacer(5);
    meters->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(EmbeddedImage("speaker.png")),
                                   wxDefaultPosition, wxSize(16, 16)),
                0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 2);
    meters->AddSpacer(2);
    meters->Add(speakerRow, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    meters->AddSpacer(8);
    meters->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(EmbeddedImage("microphone.png")),
                                   wxDefaultPosition, wxSize(16, 16)),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    meters->Add(micRow, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);

    auto* box = new wxBoxSizer(wxVERTICAL);
    // The rule spans the window, which the tool bar may make wider than 196.
    box->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, kRuleSize, wxLI_HORIZONTAL),
             0, wxEXPAND, 0);
    box->Add(meters, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(box);
}

void QMXCtrlWin::ShowCallSource(CallSource source)
{
    if (m_toolBar->GetToolEnabled(ID_STOP))
        return;
    if (source == CallSource::None)
        SetStatus("Waiting for Skype connection. <a href='" + product::ServiceBaseUrl()
                  + "/blog/2008/07/waiting-for-skype-connection/'>More</a>.");
    else if (source == CallSource::SoundServer)
        SetStatus("Ready to record calls.");  // the strip is narrow; the tray names the source
}

void QMXCtrlWin::SetStatus(const wxString& text)
{
    m_status = text;
    m_strip->SetPage("<html><body BGCOLOR='#cccccc'><font size='-1' face='Arial'> " + text
                     + "</font></body></html>");
}

void QMXCtrlWin::OnTool(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_START:
        appcmd::Post(CMD_START_RECORDING);
        wxLogMessage("sent start recording cmd");
        RaiseIfShown();
        break;
    case ID_PAUSE:
        appcmd::Post(CMD_PAUSE_RECORDING);
        wxLogMessage("sent pause recording cmd");
        RaiseIfShown();
        break;
    case ID_STOP:
        appcmd::Post(CMD_STOP_RECORDING);
        wxLogMessage("sent stop recording cmd");
        RaiseIfShown();
        break;
    case ID_BROWSER:
        appcmd::Post(CMD_OPEN_BROWSER, wxString());
        wxLogMessage("sent open browser cmd");
        break;
    case ID_FOLDER:
        appcmd::Post(CMD_OPEN_FOLDER);
        wxLogMessage("sent open folder cmd");
        break;
    }
}

void QMXCtrlWin::RaiseIfShown()
{
    // GTK shows a hidden window it is asked to raise; a toolbar the user
    // closed comes back only through CMD_FOCUS.
    if (IsShown())
        Raise();
}

void QMXCtrlWin::OnToolbarStatus(wxThreadEvent& event)
{
    SetStatus(event.GetString());
}

wxString QMXCtrlWin::FrontEndLink(const wxString& page, const wxString& text, bool withBui) const
{
    const wxString url =
        webaccess::FrontEndPageUrl(page, m_host.settings.HttpPort(), withBui ? "&bui=1" : "");
    return "<a href='" + url + "'>" + text + "</a>.";
}

void QMXCtrlWin::SetRecordingTools(bool start, bool pause, bool stop)
{
    m_toolBar->EnableTool(ID_START, start);
    m_toolBar->EnableTool(ID_PAUSE, pause);
    m_toolBar->EnableTool(ID_STOP, stop);
}

void QMXCtrlWin::OnRecordingStarted(wxThreadEvent&)
{
    SetRecordingTools(false, true, true);
    SetStatus("Recording in progress. " + FrontEndLink("stats.php", "Add Notes", true));
    m_recording = true;
    UpdateMeterTimer();
    notify::Get()->StartBlinking();
    RaiseIfShown();
}

void QMXCtrlWin::OnRecordingPaused(wxThreadEvent&)
{
    // Stop stays as it was, so a paused recording can still be ended here.
    m_toolBar->EnableTool(ID_START, true);
    m_toolBar->EnableTool(ID_PAUSE, false);
    SetStatus("Recording paused. " + FrontEndLink("stats.php", "Stats/Notes", true));
    m_recording = false;
    UpdateMeterTimer();
    notify::Get()->StopBlinking();
    RaiseIfShown();
}

void QMXCtrlWin::OnRecordingFinished(wxThreadEvent&)
{
    SetRecordingTools(true, false, false);
    SetStatus("Recording finished. " + FrontEndLink("records.php", "Open", false));
    m_recording = false;
    UpdateMeterTimer();
    notify::Get()->StopBlinking();
    RaiseIfShown();
}

void QMXCtrlWin::Meter::Show(int level, MeterClock::time_point now)
{
    for (int i = 0; i < 4; ++i) {
        if (level > kThresholds[i]) {
            leds[i]->Light(true);
            litUntil[i] = now + kLitTime;
        } else if (now >= litUntil[i]) {
            leds[i]->Light(false);
        }
    }
}

void QMXCtrlWin::Meter::Clear()
{
    for (int i = 0; i < 4; ++i) {
        leds[i]->Light(false);
        litUntil[i] = MeterClock::time_point();
    }
}

void QMXCtrlWin::ReadMeters(MeterClock::time_point now)
{
    AudioLevels& levels = AudioLevels::Shared();
    const int speaker = levels.Take(AudioLevels::kSpeaker);
    const int microphone = levels.Take(AudioLevels::kMicrophone);
    if (!m_recording)
        return;
    m_speaker.Show(speaker, now);
    m_mic.Show(microphone, now);
}

// The meters cost nothing while nobody sees them or nothing is recorded.
void QMXCtrlWin::UpdateMeterTimer()
{
    const bool wanted = m_recording && IsShown();
    if (wanted == m_meterTimer.IsRunning())
        return;
    if (wanted) {
        // What was noted before now (paused, hidden) is not shown.
        AudioLevels::Shared().Take(AudioLevels::kSpeaker);
        AudioLevels::Shared().Take(AudioLevels::kMicrophone);
        m_meterTimer.Start(kMeterReadMs);
    } else {
        m_meterTimer.Stop();
        m_speaker.Clear();
        m_mic.Clear();
    }
}

void QMXCtrlWin::OnShow(wxShowEvent& event)
{
    event.Skip();
    UpdateMeterTimer();
}

void QMXCtrlWin::OnClose(wxCloseEvent& event)
{
    Hide();
    if (event.CanVeto())
        event.Veto();
}

void QMXCtrlWin::OnLinkClicked(wxHtmlLinkEvent& event)
{
    m_host.openLink(event.GetLinkInfo().GetHref());
}
