#pragma once
// An event handler standing in for the application or the toolbar: it keeps
// the commands posted to it, in order.
#include <vector>

#include <wx/event.h>

class CommandReceiver : public wxEvtHandler {
public:
    struct Received {
        wxEventType type;
        wxString text;
        int value;
    };
    // Handles what was queued so far and returns everything received.
    const std::vector<Received>& Drain()
    {
        while (m_pendingEvents && !m_pendingEvents->IsEmpty())
            ProcessPendingEvents();
        return m_received;
    }

protected:
    bool TryBefore(wxEvent& event) override
    {
        if (auto* command = dynamic_cast<wxThreadEvent*>(&event))
            m_received.push_back({event.GetEventType(), command->GetString(), command->GetInt()});
        return true;
    }

private:
    std::vector<Received> m_received;
};
