#include "recording/encoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <wx/log.h>

#include "recording/stop_request.h"
#include "storage/wav_header.h"

namespace {

// Frames are collected and written 0.5 s at a time: one system call per
// 50 units instead of one per 10 ms wake-up (a crash loses at most that).
constexpr size_t kOutputBytes = 50 * QMXEncoder::kUnitBytes;
// The worker is woken when that much is queued (or at the stop), not every
// 10 ms; without a wake it still looks every second.
constexpr uint32_t kWakeBytes = uint32_t(kOutputBytes);
constexpr auto kIdleLook = std::chrono::seconds(1);

// Writes all bytes unless the file refuses; returns the count written and
// leaves errno set when it is short.
size_t WriteAll(int fd, const uint8_t* bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += size_t(n);
    }
    return done;
}

// One unit (160 microphone samples, then 160 speaker samples) as 160 stereo
// frames: frame j = (microphone sample j, speaker sample j).
void Interleave(const uint8_t* unit, uint8_t* frames)
{
    const uint8_t* microphone = unit;
    const uint8_t* speaker = unit + QMXEncoder::kBlockBytes;
    for (int j = 0; j < QMXEncoder::kBlockBytes / 2; ++j) {
        frames[4 * j] = microphone[2 * j];
        frames[4 * j + 1] = microphone[2 * j + 1];
        frames[4 * j + 2] = speaker[2 * j];
        frames[4 * j + 3] = speaker[2 * j + 1];
    }
}

}  // namespace

QMXEncoder::QMXEncoder() : wxThread(wxTHREAD_JOINABLE) {}

QMXEncoder::~QMXEncoder()
{
    if (m_workerStarted && !m_stopping.exchange(true)) {
        WakeWorker();
        Wait();
    }
    CloseFile();
}

void QMXEncoder::WakeWorker()
{
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_wakeRequested = true;
    m_wake.notify_one();
}

int QMXEncoder::StartEncoding(const wxString& path)
{
    auto ring = std::make_unique<QMXRingBuf>(QMXRingBuf::kRecordingCapacity, "Encoder", kUnitBytes);
    if (ring->Init() < 0) {
        wxLogError("could not initialize RingBuf");
        return -1;
    }
    m_file = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_file < 0) {
        wxLogSysError("fopen failed");
        return -1;
    }
    if (WriteHeader() < 0) {
        m_writeError.store(errno);
        wxLogSysError("fwrite failed");
        CloseFile();
        ::unlink(path.fn_str());  // a file without its header is no recording
        return -1;
    }
    m_ringOwner = std::move(ring);
    m_ring.store(m_ringOwner.get(), std::memory_order_release);
    m_frames.resize(kOutputBytes);
    m_workerRunning.store(true);
    if (Run() != wxTHREAD_NO_ERROR) {
        m_workerRunning.store(false);
        wxLogError("could not start the encoder thread");
        CloseFile();
        ::unlink(path.fn_str());
        return -1;
    }
    m_workerStarted = true;
    return 0;
}

int QMXEncoder::WriteHeader()
{
    uint8_t header[wavheader::kBytes];
    wavheader::Build(header, 0, true);
    // A header that is not all there would put the samples in its place.
    return WriteAll(m_file, header, kHeaderBytes) == size_t(kHeaderBytes) ? 0 : -1;
}

int QMXEncoder::Encode(const void* microphone, const void* speaker, int length)
{
    if (m_paused.load(std::memory_order_relaxed) || m_closed.load(std::memory_order_acquire))
        return 0;
    if (!microphone || !speaker) {
        wxLogWarning("null buffer pointer");
        return -1;
    }
    // Anything but a whole block would shift every later unit of the queue
    // and mix the channels.
    if (length != kBlockBytes) {
        wxLogWarning("len is %d, ignoring", length);
        return -1;
    }
    if (QMXRingBuf* ring = Ring()) {
        ring->Write(microphone, uint16_t(length));
        ring->Write(speaker, uint16_t(length));
        // One wake per batch: the flag stays set until the worker has looked.
        if (ring->GetFill() >= kWakeBytes && !m_wakePending.exchange(true))
            WakeWorker();
    }
    return 0;
}

wxThread::ExitCode QMXEncoder::Entry()
{
    SetNameForCurrent("tarnel-encoder");
    while (!TestDestroy() && !m_stopping.load()) {
        QMXRingBuf* ring = Ring();
        if (!ring) {
            wxLogError("null ring buf in QMXEncoder::Entry");
            break;
        }
        {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            m_wake.wait_for(lock, kIdleLook, [this] { return m_wakeRequested; });
            m_wakeRequested = false;
        }
        m_wakePending.store(false);
        if (m_stopping.load())
            break;
        // Whole units only: half a unit means the speaker half is being
        // written right now.
        if (writeWavData() < 0) {
            m_writeError.store(errno);
            m_encodingFailed.store(true);
            wxLogError("encoding failed, stopping recording");
            recording::RequestStop(m_recordingId);
            break;
        }
    }
    wxLogDebug("exiting encode loop");
    m_workerRunning.store(false);
    return 0;
}

int QMXEncoder::writeWavData()
{
    QMXRingBuf* ring = Ring();
    if (!ring) {
        wxLogError("null ring buf in QMXEncoder::writeWavData");
        return -1;
    }
    int lastWrite = 0;
    uint8_t unit[kUnitBytes];
    for (uint32_t units = ring->GetFill() / kUnitBytes; units > 0; --units) {
        ring->Read(unit, kUnitBytes);
        Interleave(unit, m_frames.data() + m_pendingBytes);
        m_pendingBytes += kUnitBytes;
        m_dataBytes.fetch_add(kUnitBytes);
        lastWrite = kUnitBytes;
        if (m_pendingBytes == m_frames.size() && FlushFrames() < 0)
            return -1;
    }
    return lastWrite;
}

int QMXEncoder::FlushFrames()
{
    const size_t written = WriteAll(m_file, m_frames.data(), m_pendingBytes);
    m_fileBytes += written;
    if (written < m_pendingBytes) {
        wxLogSysError("fwrite failed");
        return -1;
    }
    m_pendingBytes = 0;
    // A crash from here on keeps what the header says is there.
    if (m_fileBytes - m_headerBytes >= kHeaderUpdateBytes)
        CompleteHeader(WholeFrameBytes());
    return 0;
}

// The header covers the whole frames that are in the file (a failed write
// may have left part of one).
uint32_t QMXEncoder::WholeFrameBytes() const
{
    return wavheader::WholeFrameBytes(m_fileBytes);
}

void QMXEncoder::StopEncoding()
{
    if (m_stopping.exchange(true)) {
        wxLogError("stop encoding in progress");
        return;
    }
    if (m_workerStarted) {
        WakeWorker();
        Wait();
    }
    // Nothing more after a failed write: a partial write may have left the
    // file off the frame grid, and later frames would land shifted.
    if (m_file >= 0 && !m_encodingFailed.load() && (writeWavData() < 0 || FlushFrames() < 0)) {
        m_writeError.store(errno);
        m_encodingFailed.store(true);
    }
    m_closed.store(true, std::memory_order_release);
    if (m_file >= 0) {
        const uint32_t data = WholeFrameBytes();
        CompleteHeader(data);
        CloseFile();
        m_dataBytes.store(uint64_t(data) + kHeaderBytes);
        m_audioBytes.store(data);
    }
}

void QMXEncoder::CompleteHeader(uint32_t data)
{
    if (const int error = wavheader::WriteSizes(m_file, data)) {
        wxLogSysError(error, "fwrite failed");
        return;
    }
    m_headerBytes = data;
}

void QMXEncoder::CloseFile()
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

uint32_t QMXEncoder::GetDataBytes() const
{
    return uint32_t(std::min<uint64_t>(m_dataBytes.load(), 0xFFFFFFFF));
}

uint32_t QMXEncoder::GetRingFill() const
{
    const QMXRingBuf* ring = Ring();
    return ring ? ring->GetFill() : 0;
}

bool QMXEncoder::RingOverrun() const
{
    const QMXRingBuf* ring = Ring();
    return ring && ring->HasOverrun();
}

bool QMXEncoder::WaitForRoom(uint32_t bytes, int timeoutMs)
{
    const QMXRingBuf* ring = Ring();
    if (!ring)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ring->GetCapacity() - ring->GetFill() < bytes) {
        if (!m_workerRunning.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
