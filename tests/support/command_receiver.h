#pragma once
// An event handler standing in for the application or the toolbar: it keeps
// the commands posted to it, in order, from any thread.
#include <mutex>
#include <vector>

#include <wx/event.h>

class CommandReceiver : public wxEvtHandler {
public:
    struct Received {
        wxEventType type;
        wxString text;
        int value;
    };

    // Everything received so far.
    std::vector<Received> Drain()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

    // Forgets what was received.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.clear();
    }

    // Posting threads land here: keep the command instead of queueing it.
    void QueueEvent(wxEvent* event) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* command = dynamic_cast<wxThreadEvent*>(event))
            m_received.push_back({event->GetEventType(), command->GetString(), command->GetInt()});
        delete event;
    }

private:
    std::mutex m_lock;  // guards m_received
    std::vector<Received> m_received;
};
