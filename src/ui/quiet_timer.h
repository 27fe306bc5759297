#pragma once
// A repeating timer for work that must be cheap when nothing changes, such
// as reading the level meters 20 times a second. It ticks on the GLib main
// loop that the toolkit runs on (GUI thread), but unlike wxTimer a tick does
// not make the toolkit run its idle processing, which walks every window;
// only what the callback changes on screen costs more.
//
// GUI thread only.
#include <functional>

class QuietTimer {
public:
    explicit QuietTimer(std::function<void()> tick) : m_tick(std::move(tick)) {}
    ~QuietTimer() { Stop(); }
    QuietTimer(const QuietTimer&) = delete;
    QuietTimer& operator=(const QuietTimer&) = delete;

    void Start(int periodMs);
    void Stop();
    bool IsRunning() const { return m_source != 0; }

private:
    static int OnTick(void* self);

    std::function<void()> m_tick;
    unsigned m_source = 0;  // the GLib source id; 0 when stopped
};
