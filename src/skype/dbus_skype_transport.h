#pragma once
// The Skype Desktop API on the D-Bus session bus.
//
// Skype owns the bus name com.Skype.API and serves Invoke(s) -> s on
// /com/Skype (interface com.Skype.API); this program exports
// /com/Skype/Client (interface com.Skype.API.Client) with Notify(s), which
// Skype calls for every notification.
//
// - Discovery (DiscoverAPIThread, a short worker per attempt): looks up the
//   owner of com.Skype.API (none: not available), then invokes "NAME Tarnel"
//   (answer "OK": Skype accepted us, "ERROR 68": refused, "CONNSTATUS
//   OFFLINE" or a D-Bus error: not available, no answer in time: pending
//   authorisation) and "PROTOCOL 8" (a PROTOCOL answer: attached, with the
//   owner's unique name as Skype's address).
// - com.Skype.API getting a new owner reports "API available".
// - A command is Invoke(text) on Skype's unique name, sent without waiting
//   (about 2 s time-out). A non-empty answer is handed on like a notification;
//   a failed call comes back to the link target as SKYPE_SEND_FAILED.
// - Notify is accepted from the attached Skype only; other senders are ignored.
//
// Threads: every operation here runs on the GUI thread. The bus connection
// runs its own event-loop thread, whose callbacks only store under the link's
// lock and post events; they never block and never make synchronous calls.
// A discovery thread waits for its calls' answers, which the event loop
// delivers; when the transport goes, running discoveries give up at once and
// are joined before the connection closes, so no thread outlives it.
#include <chrono>
#include <memory>
#include <string>

#include "skype/skype_transport.h"

class SkypeBusLink;

class DBusSkypeTransport : public SkypeTransport {
public:
    struct Timeouts {
        std::chrono::milliseconds handshake{3000};  // each of NAME and PROTOCOL
        std::chrono::milliseconds command{2000};    // a command's Invoke
        std::chrono::milliseconds busDaemon{2000};  // questions to the bus itself
    };

    DBusSkypeTransport();
    explicit DBusSkypeTransport(const Timeouts& timeouts);
    ~DBusSkypeTransport() override;

    int Open(wxEvtHandler* linkTarget) override;
    // A program named "skype" in PATH, or com.Skype.API has an owner.
    bool IsSkypeInstalled() override;
    int StartDiscovery() override;
    bool HasSkype() const override;
    int Send(const char* text, size_t length, bool resend, std::string* error) override;

    // This program's unique name on the bus (empty before Open).
    std::string BusName() const;
    // Skype's unique name once known, else empty.
    std::string SkypeName() const;

private:
    std::unique_ptr<SkypeBusLink> m_link;
};
