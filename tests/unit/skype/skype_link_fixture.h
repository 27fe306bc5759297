#pragma once
// A Skype link with everything around it under the test's control: a
// transport that records what is sent and lets the test play Skype's side,
// pages and tray that record what they were asked, settings in memory, and
// receivers standing in for the application and the toolbar.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/app_commands.h"
#include "skype/skype_if.h"

// Stands in for the application or the toolbar and keeps the commands posted
// to it, in order. It may be read while other threads post: what was queued is
// handled through the application object, which takes each queue's lock.
class PostedCommands : public wxEvtHandler {
public:
    struct Received {
        wxEventType type;
        wxString text;
    };
    // Handles everything queued so far (to any handler) and returns all
    // commands received.
    const std::vector<Received>& Drain()
    {
        wxTheApp->ProcessPendingEvents();
        return m_received;
    }

protected:
    bool TryBefore(wxEvent& event) override
    {
        if (auto* command = dynamic_cast<wxThreadEvent*>(&event))
            m_received.push_back({event.GetEventType(), command->GetString()});
        return true;
    }

private:
    std::vector<Received> m_received;
};

class FakeSkypeTransport : public SkypeTransport {
public:
    struct Sent {
        std::string bytes;  // the text with the length given (NUL included)
        bool resend;
    };

    int Open(wxEvtHandler* target) override
    {
        linkTarget = target;
        return openResult;
    }
    bool IsSkypeInstalled() override { return installed; }
    int StartDiscovery() override
    {
        if (!discoveryStarts)
            return -1;
        ++discoveries;
        return 0;
    }
    bool HasSkype() const override { return skypeKnown; }
    int Send(const char* text, size_t length, bool resend, std::string* error) override
    {
        sent.push_back({std::string(text, length), resend});
        int result = 0;
        if (!sendResults.empty()) {
            result = sendResults.front();
            sendResults.pop_front();
        }
        if (result < 0)
            *error = "Skype is not attached";
        return result;
    }

    // Skype's side, as a real transport reports it.
    void ReportStatus(unsigned status)
    {
        if (status == kAttachSuccess)
            skypeKnown = true;
        ReportAttachStatus(status, refusalShown);
    }
    // A command that went out fails later (its call came back with an error).
    void FailLater(const Sent& command)
    {
        auto* event = new wxThreadEvent(SKYPE_SEND_FAILED);
        event->SetPayload(SkypeSendFailure{command.bytes, command.resend, "NoReply: timed out"});
        wxQueueEvent(linkTarget, event);
    }
    std::vector<std::string> SentTexts(size_t from = 0) const
    {
        std::vector<std::string> texts;
        for (size_t i = from; i < sent.size(); ++i)
            texts.push_back(sent[i].bytes);
        return texts;
    }

    int openResult = 0;
    bool installed = true;
    bool discoveryStarts = true;
    bool skypeKnown = false;
    std::deque<int> sendResults;  // results of the next sends; 0 after them

    wxEvtHandler* linkTarget = nullptr;
    int discoveries = 0;
    std::vector<Sent> sent;
    std::atomic<bool> refusalShown{false};
};

class FakeSkypeUi : public SkypeLinkUi {
public:
    struct Page {
        SkypePage page;
        wxString version;
    };
    void ShowPage(SkypePage page, const wxString& version) override
    {
        pages.push_back({page, version});
        // What the application has done by the time the page is closed.
        commandsBeforeClose.push_back(application ? application->Drain().size() : 0);
    }
    void RedrawTrayIcon(bool connected) override { trayRedraws.push_back(connected); }
    void ExitProgram() override { ++exitRequests; }
    bool RunWithoutSkype() override { return runWithoutSkype; }
    bool RecordsWithoutSkype() const override { return recordsWithoutSkype; }

    bool runWithoutSkype = false;      // another call source answers
    bool recordsWithoutSkype = false;
    PostedCommands* application = nullptr;
    std::vector<Page> pages;
    std::vector<size_t> commandsBeforeClose;
    std::vector<bool> trayRedraws;
    int exitRequests = 0;
};

class FakeSkypeSettings : public SkypeLinkSettings {
public:
    int HttpPort() const override { return 8123; }
    void SetSpeakerMute(int value) override { speakerMute = value; }
    bool AutoRecord() const override { return autoRecord; }
    bool ShowToolbar() const override { return showToolbar; }
    bool HasContactRules() override { return !rules.empty(); }
    std::vector<ContactRuleRow> ContactRules() override
    {
        std::vector<ContactRuleRow> rows;
        for (const auto& [handle, rule] : rules)
            rows.push_back({handle, rule, wxString(), wxString()});
        return rows;
    }
    void NoteContact(const wxString& handle, const wxString& name) override { contactsSeen[handle] = name; }
    void NoteRecordedPartner(const wxString& handle, const wxString& name) override
    {
        recordedPartners.push_back({handle, name});
    }
    std::map<wxString, ContactRule> rules;
    std::map<wxString, wxString> contactsSeen;
    std::vector<std::pair<wxString, wxString>> recordedPartners;
    std::optional<int> speakerMute;
    bool autoRecord = true;
    bool showToolbar = true;
};

// A command as the transport is given it: the text and its terminating NUL.
inline std::string WithNul(const std::string& text) { return text + std::string(1, '\0'); }

class SkypeLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
        ui.application = &application;
        auto owned = std::make_unique<FakeSkypeTransport>();
        transport = owned.get();
        skype = MakeLink(std::move(owned));
    }
    void TearDown() override
    {
        skype.reset();
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
    }
    virtual std::unique_ptr<QMXSkypeIF> MakeLink(std::unique_ptr<FakeSkypeTransport> owned)
    {
        return std::make_unique<QMXSkypeIF>(std::move(owned), ui, settings);
    }

    // Hands the link commands posted so far to the Skype link, as the
    // application does; the link's own queued events are handled on the way.
    // Returns every command the application received in this round.
    std::vector<PostedCommands::Received> Route()
    {
        std::vector<PostedCommands::Received> round;
        while (routed < application.Drain().size()) {
            const PostedCommands::Received command = application.Drain()[routed++];
            round.push_back(command);
            skype->OnLinkCommand(command.type, command.text);
        }
        return round;
    }
    static int Count(const std::vector<PostedCommands::Received>& commands, wxEventType type)
    {
        int n = 0;
        for (const auto& command : commands)
            n += command.type == type;
        return n;
    }
    // Attached and connected, with what that sent forgotten.
    void Attach()
    {
        if (!transport->linkTarget) {
            ASSERT_EQ(skype->Init(), 0);
        }
        transport->ReportStatus(kAttachSuccess);
        Route();
        ASSERT_TRUE(skype->IsConnected());
        sentBefore = transport->sent.size();
    }

    PostedCommands application;
    PostedCommands toolbar;
    FakeSkypeUi ui;
    FakeSkypeSettings settings;
    FakeSkypeTransport* transport = nullptr;
    std::unique_ptr<QMXSkypeIF> skype;
    size_t routed = 0;
    size_t sentBefore = 0;
};
