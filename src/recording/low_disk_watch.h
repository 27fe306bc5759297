#pragma once
// Warns once per recording when the folder the recording is written into
// has less free space than kWarnMinutes of recording take: checked as the
// recording starts and every minute while it runs. When the space does run
// out, the recording still ends with its file kept; the warning gives the
// user the time to make room before that.
//
// Threads: the GUI thread (the recorder's); the minute's check is a timer
// of the event loop.
#include <cstdint>
#include <functional>

#include <wx/string.h>
#include <wx/timer.h>

class LowDiskWatch : private wxTimer {
public:
    static constexpr int kWarnMinutes = 15;
    static constexpr int kCheckSeconds = 60;
    // The free space of the file system that holds folder, as the user may
    // use it; false when it cannot be read.
    using FreeSpaceQuery = std::function<bool(const wxString& folder, uint64_t& freeBytes)>;

    explicit LowDiskWatch(uint64_t bytesPerSecond);
    ~LowDiskWatch() override;
    LowDiskWatch(const LowDiskWatch&) = delete;
    LowDiskWatch& operator=(const LowDiskWatch&) = delete;

    // The system's answer by default; the tests give one of their own.
    void SetFreeSpaceQuery(FreeSpaceQuery query) { m_query = std::move(query); }

    // A recording into folder starts: checked at once, then every minute.
    void Start(const wxString& folder);
    // The minute's check (the timer's; the tests call it).
    void Check();
    void Stop();

private:
    void Notify() override { Check(); }

    FreeSpaceQuery m_query;
    const uint64_t m_bytesPerSecond;
    wxString m_folder;
    bool m_warned = false;
};
