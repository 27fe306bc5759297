#include "recording/ring_buf.h"

#include <cstring>
#include <new>

#include <wx/log.h>

#include "app/links.h"
#include "app/product.h"

QMXRingBuf::QMXRingBuf(uint32_t capacity, const char* name)
    : m_capacity(capacity), m_name(name ? name : "")
{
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
    const auto* source = static_cast<const uint8_t*>(bytes);
    if (m_writePos + length > m_capacity) {
        const uint32_t toEnd = m_capacity - m_writePos;
        std::memcpy(m_storage.get() + m_writePos, source, toEnd);
        std::memcpy(m_storage.get(), source + toEnd, length - toEnd);
        m_writePos = length - toEnd;
    } else {
        std::memcpy(m_storage.get() + m_writePos, source, length);
        m_writePos = (m_writePos + length) % m_capacity;
    }
    const uint32_t fill = m_fill.load(std::memory_order_relaxed) + length;
    if (fill > m_capacity) {
        // The read position stays: the overwritten bytes are lost and the
        // next read returns the newer bytes that took their places.
        m_fill.store(m_capacity, std::memory_order_release);
        ReportOverrun();
    } else {
        m_fill.store(fill, std::memory_order_release);
    }
    return length;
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
    m_fill.store(length < fill ? fill - length : 0, std::memory_order_release);
    return length;
}

void QMXRingBuf::ReportOverrun()
{
    wxLogWarning("%s: Ring Buffer overrun", m_name.c_str());
    // Posting only queues an event, so it is safe under the lock.
    SetStatusText("Data loss occurred!", product::ServiceBaseUrl() + "/blog/2008/08/encoding-data-loss/");
    m_overrun.store(true, std::memory_order_relaxed);
}
