#pragma once
// QMXRingBuf: the fixed-size byte queue between the thread that produces
// audio and the thread that consumes it. It never blocks and never refuses
// data: when the writer outruns the reader, the oldest unread bytes are
// dropped (in whole units of the size given at construction, so a reader
// that takes fixed-size units stays aligned) and what remains is in order.
// The loss is logged as a warning and the toolbar shows "Data loss
// occurred!", at most once a second; the lines after the first carry how
// many overruns and bytes they stand for.
//
// Threads: one writer and one reader at a time.
//   - Write: the writer only.
//   - Read: the reader only. Ask only for what GetFill() reported: only the
//     reader lowers the fill, so n bytes seen are n bytes readable.
//   - GetFill, GetCapacity, HasOverrun: any thread, without the lock.
// m_lock guards m_storage, m_readPos, m_writePos, every change of m_fill and
// the overrun report counts; m_fill and m_overrun are atomics so that the
// lock-free reads are well defined.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QMXRingBuf {
public:
    // Both rings of a recording hold 1048320 bytes: a whole number of the
    // encoder's 640-byte units, so its units never straddle an overrun.
    static constexpr uint32_t kRecordingCapacity = 0xFFF00;

    // dropUnit: an overrun drops the oldest bytes in multiples of it (a
    // divisor of the capacity; 1 drops exactly what the write needs).
    QMXRingBuf(uint32_t capacity, const char* name, uint32_t dropUnit = 1);
    // Reports overruns not reported yet.
    ~QMXRingBuf();
    QMXRingBuf(const QMXRingBuf&) = delete;
    QMXRingBuf& operator=(const QMXRingBuf&) = delete;

    // Allocates the zero-filled storage. 0, or -1 (logged).
    int Init();

    // Appends length bytes (lengths are 16-bit: at most 65535 per call),
    // dropping the oldest unread ones when there is no room. Returns the
    // length, or -1 before Init or for a length larger than the whole ring.
    int Write(const void* bytes, uint16_t length);

    // Removes length bytes into destination and returns the length, or -1
    // before Init or for a length larger than the whole ring. Reading more than the fill returns stale bytes and leaves
    // the fill at 0.
    int Read(void* destination, uint16_t length);

    uint32_t GetFill() const { return m_fill.load(std::memory_order_acquire); }
    uint32_t GetCapacity() const { return m_capacity; }
    // Set by the first overrun, never cleared.
    bool HasOverrun() const { return m_overrun.load(std::memory_order_relaxed); }
    const std::string& GetName() const { return m_name; }

private:
    using Clock = std::chrono::steady_clock;
    // Under m_lock.
    void DropOldest(uint32_t bytes);
    void NoteOverrun(uint32_t dropped);
    void ReportOverruns(Clock::time_point now);

    const uint32_t m_capacity;
    const std::string m_name;
    const uint32_t m_dropUnit;
    std::unique_ptr<uint8_t[]> m_storage;
    std::mutex m_lock;
    uint32_t m_readPos = 0;
    uint32_t m_writePos = 0;
    std::atomic<uint32_t> m_fill{0};
    std::atomic<bool> m_overrun{false};
    // Overruns since the last report, and when that was (under m_lock).
    uint32_t m_unreportedOverruns = 0;
    uint64_t m_unreportedBytes = 0;
    Clock::time_point m_lastReport{};
};
