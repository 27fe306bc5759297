#pragma once
// How the Skype link reaches Skype: an abstract transport (the D-Bus one in
// dbus_skype_transport.h; tests use their own), the attach statuses a
// transport reports, and the reactions to them, which only log, store and
// post application commands so that any thread may run them.
#include <atomic>
#include <cstddef>
#include <string>

#include <wx/event.h>

// What a discovery or the bus reports about the attachment.
enum SkypeAttachStatus : unsigned {
    kAttachSuccess = 0,               // Skype accepted us; the transport knows Skype now
    kAttachPendingAuthorization = 1,  // the user has not answered Skype's question yet
    kAttachRefused = 2,               // the user refused the program access
    kAttachNotAvailable = 3,          // no Skype, or nobody logged in
    kAttachApiAvailable = 0x8001,     // Skype (re)appeared: time to discover again
};

// A command that had gone out was not delivered after all (its call failed
// later). Queued to the transport's link target, handled on the GUI thread.
struct SkypeSendFailure {
    std::string text;    // the command with its terminating NUL
    bool resend;         // it was the one resend of an earlier undelivered command
    std::string reason;  // what the transport knows about the failure
};
wxDECLARE_EVENT(SKYPE_SEND_FAILED, wxThreadEvent);  // payload: SkypeSendFailure; string: the command
// Skype's bus name lost its owner (Skype quit or died). Queued to the
// transport's link target, handled on the GUI thread.
wxDECLARE_EVENT(SKYPE_LEFT_BUS, wxThreadEvent);

class SkypeTransport {
public:
    virtual ~SkypeTransport() = default;

    // All of these run on the GUI thread.

    // Connects and starts listening for Skype. Undelivered commands found out
    // later are queued to linkTarget as SKYPE_SEND_FAILED. 0 or -1 (logged).
    virtual int Open(wxEvtHandler* linkTarget) = 0;
    // Whether Skype is installed on this machine.
    virtual bool IsSkypeInstalled() = 0;
    // Starts one discovery in the background; its outcome comes back through
    // ReportAttachStatus. 0, or -1 when it could not be started.
    virtual int StartDiscovery() = 0;
    // Whether Skype is known (an attach succeeded at least once).
    virtual bool HasSkype() const = 0;
    // Sends one command: text holds length bytes including the terminating
    // NUL. 0 when it went out; -1 when it cannot be sent at all (error says
    // why). A command that went out but fails later comes back as
    // SKYPE_SEND_FAILED carrying resend unchanged; a non-empty reply is handed
    // on like a notification.
    virtual int Send(const char* text, size_t length, bool resend, std::string* error) = 0;
};

// The refusal is shown once per process.
std::atomic<bool>& ProcessRefusalShown();

// The reaction to an attach status (any thread): success posts
// CMD_SKYPE_ATTACHED; a refusal, the first time refusalShown sees one, is
// logged and posts CMD_SKYPE_REFUSED (a transport stops talking to a Skype
// that refused it before reporting that); API available posts
// CMD_SKYPE_AVAILABLE; the waiting statuses are traced only; anything else is
// logged as unknown.
void ReportAttachStatus(unsigned status, std::atomic<bool>& refusalShown = ProcessRefusalShown());

// A text from Skype (a notification or a reply), UTF-8: posted to the GUI
// thread as CMD_SKYPE_NOTIFICATION. Any thread.
void ReportSkypeMessage(const std::string& utf8);
