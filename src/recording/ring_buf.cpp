/*
 * Implements a circular byte queue over one heap block, with separate read and write positions
 * that wrap at the capacity. A shared fill count tells a full ring from an empty one, since the
 * positions are equal in both cases. Write and Read each hold the lock for the whole copy; Init
 * has to succeed before either will move data. An overrun advances the read position from the
 * writer's side, then goes through NoteOverrun, which decides whether to log now or keep counting.
 */
#include "recording/ring_buf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <wx/log.h>

#include "app/links.h"
#include "app/product.h"

namespace {

// A device that falls behind overruns a hundred times a second: one line a
// second says as much as all of them.
constexpr std::chrono::seconds kReportInterval{1};

}  // namespace

QMXRingBuf::QMXRingBuf(uint32_t capacity, const char* name, uint32_t dropUnit)
    : m_capacity(capacity), m_name(name ? name : ""), m_dropUnit(dropUnit > 0 ? dropUnit : 1)
{
}

QMXRingBuf::~QMXRingBuf()
{
    // Reports are triggered by overruns, not by a timer, so a last burst inside the interval would
    // otherwise go unlogged.
    if (m_unreportedOverruns > 0)
        ReportOverruns(Clock::now());
}

int QMXRingBuf::Init()
{
    m_storage.reset(new (std::nothrow) uint8_t[m_capacity]());
    if (!m_storage) {
        wxLogError("buffer allocation failed");
        return -1;
    }
    return 0;
}

int QMXRingBuf::Write(const void* bytes, uint16_t length)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_storage || length > m_capacity)
        return -1;
    const uint32_t fill = m_fill.load(std::memory_order_relaxed);
    if (fill + length > m_capacity) {
        // Make room first, so the bytes that remain stay in order.
        const uint32_t excess = fill + length - m_capacity;
        // Rounds the excess up to whole units: with 640-byte units, a full ring and a 100-byte
        // write, 640 bytes go. The cap at fill keeps the rounding from dropping more than is
        // unread.
        const uint32_t dropped = std::min(fill, (excess + m_dropUnit - 1) / m_dropUnit * m_dropUnit);
        DropOldest(dropped);
        NoteOverrun(dropped);
    }
    const auto* source = static_cast<const uint8_t*>(bytes);
    if (m_writePos + length > m_capacity) {
        const uint32_t toEnd = m_capacity - m_writePos;
        std::memcpy(m_storage.get() + m_writePos, source, toEnd);
        std::memcpy(m_storage.get(), source + toEnd, length - toEnd);
        m_writePos = length - toEnd;
    } else {
        std::memcpy(m_storage.get() + m_writePos, source, length);
        // A write ending exactly at the capacity takes this branch, and the modulo returns the
        // position to 0.
        m_writePos = (m_writePos + length) % m_capacity;
    }
    // Loads the fill again because DropOldest may have lowered it since the copy above was taken.
    m_fill.store(m_fill.load(std::memory_order_relaxed) + length, std::memory_order_release);
    return length;
}

void QMXRingBuf::DropOldest(uint32_t bytes)
{
    m_readPos = (m_readPos + bytes) % m_capacity;
    m_fill.store(m_fill.load(std::memory_order_relaxed) - bytes, std::memory_order_release);
}

int QMXRingBuf::Read(void* destination, uint16_t length)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_storage || length > m_capacity)
        return -1;
    auto* target = static_cast<uint8_t*>(destination);
    if (m_readPos + length > m_capacity) {
        const uint32_t toEnd = m_capacity - m_readPos;
        std::memcpy(target, m_storage.get() + m_readPos, toEnd);
        std::memcpy(target + toEnd, m_storage.get(), length - toEnd);
        m_readPos = length - toEnd;
    } else {
        std::memcpy(target, m_storage.get() + m_readPos, length);
        m_readPos = (m_readPos + length) % m_capacity;
    }
    const uint32_t fill = m_fill.load(std::memory_order_relaxed);
    // Clamped because an unsigned subtraction would wrap to a huge fill.
    m_fill.store(length < fill ? fill - length : 0, std::memory_order_release);
    return length;
}

void QMXRingBuf::NoteOverrun(uint32_t dropped)
{
    m_overrun.store(true, std::memory_order_relaxed);
    ++m_unreportedOverruns;
    m_unreportedBytes += dropped;
    const Clock::time_point now = Clock::now();
    // A zero m_lastReport means nothing was reported yet, so the first overrun is logged at once.
    if (m_lastReport == Clock::time_point{} || now - m_lastReport >= kReportInterval)
        ReportOverruns(now);
}

void QMXRingBuf::ReportOverruns(Clock::time_point now)
{
    if (m_lastReport == Clock::time_point{} && m_unreportedOverruns == 1)
        wxLogWarning("%s: Ring Buffer overrun", m_name.c_str());
    else
        wxLogWarning("%s: Ring Buffer overrun %u times, %llu bytes dropped", m_name.c_str(),
                     m_unreportedOverruns, static_cast<unsigned long long>(m_unreportedBytes));
    m_unreportedOverruns = 0;
    m_unreportedBytes = 0;
    m_lastReport = now;
    // Posting only queues an event, so it is safe under the lock.
    SetStatusText("Data loss occurred!", product::ServiceBaseUrl() + "/blog/2008/08/encoding-data-loss/");
}
