#pragma once
// Hand-over between instances: only one instance runs per user; a second start
// hands one word ("focus", or its first argument) to the running instance and
// ends. The instance lock and the hand-over socket live in the user's private
// runtime folder; the word travels as the topic of a conversation on the
// socket. The running instance posts the matching command and acknowledges
// every word (unknown ones are ignored), so a second start can tell a word
// that arrived from one that did not.
#include <memory>

#include <wx/arrstr.h>
#include <wx/ipc.h>
#include <wx/snglinst.h>

// The socket the running instance listens on; empty when no private runtime
// folder can be had (create false: none is made; problem says why).
wxString InstanceSocketPath(bool create = true, wxString* problem = nullptr);

// The command a topic asks for: CMD_FOCUS for "focus", CMD_EXIT for "exit"
// (exact, case-sensitive), wxEVT_NULL for anything else.
wxEventType InstanceTopicCommand(const wxString& topic);

class QMXDDEServer : public wxTCPServer {
public:
    // Posts the topic's command to the application and acknowledges.
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

enum class HandOver {
    Delivered,  // the running instance took the word
    NoAnswer,   // nobody listens on the socket (or there is none)
    Failed,     // someone listens but the word was not taken
};

// Hands topic to the instance listening on the socket at path.
HandOver HandOverToRunningInstance(const wxString& path, const wxString& topic);

struct InstanceClaim {
    enum Outcome {
        Claimed,         // this start is the instance (lock may be null: none could be had)
        HandedOver,      // the running instance took the word: end
        HandOverFailed,  // the running instance did not take it: end with a failure
        NoneRunning,     // only looked (create false) and found no instance
    };
    Outcome outcome = Claimed;
    std::unique_ptr<wxSingleInstanceChecker> lock;  // held while this instance runs
    wxArrayString warnings;                         // for the log, once it is open
    wxString failure;                               // what went wrong with a failed hand-over
};

// Takes the instance lock named name in the private runtime folder, or hands
// word to the instance that holds it. A lock that cannot be created or
// checked, or whose holder does not answer on the hand-over socket, means no
// other instance: it is replaced, with a warning. With create false a start
// that only hands a word over makes nothing: without a runtime folder there
// is no instance (NoneRunning); a runtime folder that is there but refused
// is a hand-over that cannot be delivered (HandOverFailed).
InstanceClaim ClaimInstance(const wxString& name, const wxString& word, bool create);
