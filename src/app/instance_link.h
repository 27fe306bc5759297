#pragma once
// Hand-over between instances: only one instance runs per user; a second start
// hands one word ("focus", or its first argument) to the running instance and
// ends. The word travels as the topic of a conversation on a Unix-domain
// socket in the user's private runtime folder; the running instance posts the
// matching command and never accepts the conversation.
#include <wx/ipc.h>

// The socket the running instance listens on; empty when no private runtime
// folder can be had.
wxString InstanceSocketPath();

// The command a topic asks for: CMD_FOCUS for "focus", CMD_EXIT for "exit"
// (exact, case-sensitive), wxEVT_NULL for anything else.
wxEventType InstanceTopicCommand(const wxString& topic);

class QMXDDEServer : public wxTCPServer {
public:
    // Posts the topic's command to the application; always refuses.
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

// Asks the running instance for a conversation on topic; the answer is not
// looked at and failures are not reported.
void HandOverToRunningInstance(const wxString& topic);
