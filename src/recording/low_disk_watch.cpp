/*
 * Turns a byte rate and a free-space query into a single notice per recording, written to the log
 * and shown to the user. Start resets the state and runs Check at once, then the timer repeats it.
 * Check does nothing once the notice has gone out or while no folder is set, and a failed query
 * leaves the state untouched, so the next tick tries again.
 */
#include "recording/low_disk_watch.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include "app/html_text.h"
#include "app/notifications.h"

namespace {

bool SystemFreeSpace(const wxString& folder, uint64_t& freeBytes)
{
    wxDiskspaceSize_t total = 0, available = 0;
    if (!wxGetDiskSpace(folder, &total, &available))
        return false;
    freeBytes = uint64_t(available.GetValue());
    return true;
}

wxString Megabytes(uint64_t bytes)
{
    return wxString::Format("%llu MB", static_cast<unsigned long long>(bytes / 1000000));
}

}  // namespace

LowDiskWatch::LowDiskWatch(uint64_t bytesPerSecond) : m_query(SystemFreeSpace), m_bytesPerSecond(bytesPerSecond) {}

LowDiskWatch::~LowDiskWatch()
{
    wxTimer::Stop();
}

void LowDiskWatch::Start(const wxString& folder)
{
    m_folder = folder;
    m_warned = false;
    Check();
    wxTimer::Start(kCheckSeconds * 1000);
}

void LowDiskWatch::Stop()
{
    wxTimer::Stop();
    m_folder.clear();
}

void LowDiskWatch::Check()
{
    uint64_t freeBytes = 0;
    if (m_warned || m_folder.empty() || !m_query(m_folder, freeBytes))
        return;
    // At 64000 bytes per second this is 64000 * 60 * 15 = 57,600,000 bytes; exactly that much free
    // gives no warning.
    const uint64_t needed = m_bytesPerSecond * 60 * kWarnMinutes;
    if (freeBytes >= needed)
        return;
    m_warned = true;
    // Rounded down: 30,000,000 bytes at 64000 per second last 468 s, reported as 7 minutes.
    const uint64_t minutes = m_bytesPerSecond ? freeBytes / m_bytesPerSecond / 60 : 0;
    wxLogWarning("low disk space: %s free in %s, about %llu minutes of recording", Megabytes(freeBytes), m_folder,
                 static_cast<unsigned long long>(minutes));
    notify::Get()->NotifyAlways(wxString::Format("Low disk space: %s free in %s, enough for about %llu minutes of "
                                                 "recording. Make room before the disk is full; the recording "
                                                 "then ends and is kept.",
                                                 Megabytes(freeBytes), HtmlText(m_folder),
                                                 static_cast<unsigned long long>(minutes)));
}
