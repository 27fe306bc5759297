// Feeds Skype's side of the Desktop API to the Skype link: every line of the
// input is one notification or reply, handed to HandleSkypeMessage with the
// call tracker active and a recorder that goes along. A line of one control
// byte instead fires one of the link's timers or a user command, so sequences
// that interleave them are explored too. Also runs SkypeVersionCode on each
// line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "discarding_log.h"

#include "app/app_commands.h"
#include "recording/call_interfaces.h"
#include "skype/skype_if.h"
#include "skype/skype_messages.h"

namespace {

class AcceptingTransport : public SkypeTransport {
public:
    int Open(wxEvtHandler*) override { return 0; }
    bool IsSkypeInstalled() override { return true; }
    int StartDiscovery() override { return 0; }
    bool HasSkype() const override { return true; }
    int Send(const char* text, size_t length, bool, std::string*) override
    {
        // Every command is a NUL-terminated text of the given length.
        if (length == 0 || text[length - 1] != '\0')
            __builtin_trap();
        return 0;
    }
};

class QuietUi : public SkypeLinkUi {
public:
    void ShowPage(SkypePage, const wxString&) override {}
    void RedrawTrayIcon(bool) override {}
    void ExitProgram() override {}
};

class FixedSettings : public SkypeLinkSettings {
public:
    int HttpPort() const override { return 8123; }
    void SetSpeakerMute(int) override {}
    bool AutoRecord() const override { return autoRecord; }
    bool ShowToolbar() const override { return true; }
    bool autoRecord = true;
};

class GoingAlongRecorder : public CallRecorder {
public:
    int InitializeSockets(unsigned short& in, unsigned short& out) override
    {
        in = 40001;
        out = 40002;
        return 0;
    }
    int StartRecording(bool) override
    {
        recording = true;
        return 0;
    }
    int WaitForConnect() override { return 0; }
    void Resume() override {}
    void FinishRecording() override { recording = false; }
    void AbandonRecording() override { recording = false; }
    void NoteLinkLost() override {}
    bool IsRecording() const override { return recording; }
    unsigned GetRecordingId() const override { return recording ? 1 : 0; }
    unsigned long GetCallBytesReceived() const override { return bytes; }
    bool recording = false;
    unsigned long bytes = 0;
};

void RunLine(QMXSkypeIF& link, GoingAlongRecorder& recorder, const std::string& line)
{
    if (line.size() == 1 && static_cast<unsigned char>(line[0]) < 0x10) {
        switch (line[0]) {
        case 1: link.OnDurationCheckTimer(); break;
        case 2: link.OnLinkCheckTimer(); break;
        case 3: link.OnPongTimer(); break;
        case 4: link.OnDiscoverTimer(); break;
        case 5: link.StopRecording(wxString()); break;
        case 6: link.StartRecordingByUser(); break;
        case 7: recorder.bytes += 320; break;
        case 8: link.OnLinkCommand(CMD_SKYPE_ATTACHED, wxString()); break;
        case 9: link.OnSkypeLeft(); break;
        case 11: link.OnStopRequest(1); break;
        default: {
            wxString description;
            link.GetCallTitle(description);
        }
        }
        return;
    }
    const wxString text = wxString::FromUTF8(line.data(), line.size());
    link.HandleSkypeMessage(text);
    (void)skypeapi::SkypeVersionCode(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer toolkit;
    delete wxLog::SetActiveTarget(new DiscardingLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FixedSettings settings;
    settings.autoRecord = size > 0 && (data[0] & 1);
    QuietUi ui;
    GoingAlongRecorder recorder;
    QMXSkypeIF link(std::make_unique<AcceptingTransport>(), ui, settings);
    link.SetRecorder(&recorder);

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        RunLine(link, recorder, input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
