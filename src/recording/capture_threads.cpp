/*
 * Captures the microphone through PortAudio in 10 ms blocks and passes each to
 * EncodeWithSpeakerBlock, which pairs it with speaker audio. Both classes create a
 * PortAudioSession, choose a device, open a stream with OpenInput and start it; they differ in who
 * moves the audio afterwards. In DSAudioThread the audio thread polls the stream in CaptureStep,
 * while in WavAudioThread PortAudio calls OnCapturedAudio on its own thread and m_captureLock
 * keeps that apart from StopCapture. The stream is closed before its session is released, and each
 * destructor ends the audio thread before it stops the capture.
 */
#include "recording/capture_threads.h"

#include <algorithm>
#include <chrono>

#include <portaudio.h>
#include <wx/log.h>

namespace {

using Clock = std::chrono::steady_clock;

// The blocking-read capture keeps a 100 ms buffer with the device, the
// callback capture 50 blocks (500 ms).
constexpr double kBlockingLatency = 0.1;
constexpr double kCallbackLatency = 0.5;
// Before opening: let a device that Skype has just released settle.
constexpr int kSettleMs = 100;

// What a log line says about the device it tried.
wxString InputDeviceText(int device)
{
    // A negative index is PortAudio's way of saying there is no device, so it is not looked up;
    // the null check below also covers an index that PortAudio rejects.
    const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    if (!info)
        return "the default PortAudio input device (there is none)";
    return wxString::Format("PortAudio input device %d \"%s\"", device, wxString::FromUTF8(info->name));
}

PaError OpenInput(PaStream** stream, int device, double latency, PaStreamCallback* callback, void* user)
{
    // Pa_GetDefaultInputDevice returns the negative paNoDevice when there is no input, so a
    // machine without a microphone ends here with an error that both callers log.
    if (device < 0)
        return paInvalidDevice;
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paInt16;
    input.suggestedLatency = latency;
    // A null callback makes this a blocking stream for Pa_ReadStream. The buffer size of 160
    // frames gives a callback one whole 10 ms block at a time.
    return Pa_OpenStream(stream, &input, nullptr, QMXAudioThread::kSampleRate,
                         QMXAudioThread::kBlockFrames, paClipOff, callback, user);
}

int WavCaptureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* thread)
{
    // The cast is unchecked, so the user pointer given to OpenInput must be a WavAudioThread;
    // StartCapture passes this.
    return static_cast<WavAudioThread*>(thread)->OnCapturedAudio(input, frames) ? paContinue : paAbort;
}

void CloseStream(void*& stream)
{
    // Null means closed already: a failed start calls StopCapture, and the destructor calls it
    // again.
    if (!stream)
        return;
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
}

bool StartStream(PaStream* stream, int device)
{
    const PaError error = Pa_StartStream(stream);
    if (error == paNoError)
        return true;
    wxLogError("could not start capturing from %s, error %s", InputDeviceText(device), PortAudioErrorText(error));
    return false;
}

}  // namespace

// ---- DSAudioThread ----

DSAudioThread::DSAudioThread(const wxString& audioInDevice) : m_deviceName(audioInDevice) {}

DSAudioThread::~DSAudioThread()
{
    // The stream may be closed only after the audio thread has ended, since CaptureStep uses
    // m_stream without a lock.
    EndThread();
    StopCapture();
}

int DSAudioThread::ChooseDevice()
{
    wxString enumerationError;
    const int found = FindInputDevice(m_deviceName, 0, &enumerationError);
    if (!enumerationError.empty())
        wxLogWarning("PortAudio could not list its input devices, error %s; using the default input device",
                     enumerationError);
    if (found >= 0) {
        wxLogMessage("capture device \"%s\" is %s", m_deviceName, InputDeviceText(found));
        return found;
    }
    return Pa_GetDefaultInputDevice();
}

int DSAudioThread::StartCapture()
{
    m_session = std::make_unique<PortAudioSession>();
    if (!m_session->IsOk()) {
        wxLogWarning("PortAudio could not list its input devices, error %s; using the default input device",
                     m_session->ErrorText());
        wxLogError("PortAudio could not start, error %s", m_session->ErrorText());
        m_session.reset();
        return -1;
    }
    const int device = ChooseDevice();
    // The wait also consumes the shutdown event. Returning 0 leaves m_stream null, so a
    // CaptureStep that still follows falls back to the base class, and m_session stays until
    // StopCapture.
    if (WaitForShutdown(kSettleMs))
        return 0;  // stopping already: nothing to capture
    PaStream* stream = nullptr;
    const PaError error = OpenInput(&stream, device, kBlockingLatency, nullptr, nullptr);
    if (error != paNoError) {
        wxLogError("could not open %s for capture, error %s", InputDeviceText(device), PortAudioErrorText(error));
        m_session.reset();
        return -1;
    }
    m_stream = stream;
    if (!StartStream(stream, device)) {
        StopCapture();
        return -1;
    }
    wxLogMessage("capture started from %s (blocking reads)", InputDeviceText(device));
    return 0;
}

void DSAudioThread::StopCapture()
{
    CloseStream(m_stream);
    m_session.reset();
}

void DSAudioThread::CaptureStep()
{
    if (!m_stream) {
        QMXAudioThread::CaptureStep();
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTurnWaitMs);
    for (;;) {
        const long available = Pa_GetStreamReadAvailable(m_stream);
        if (available < 0) {
            wxLogError("PortAudio could not tell how much sound was captured, error %s",
                       PortAudioErrorText(int(available)));
            wxLogWarning("reading the captured sound failed");
            WaitUntil(deadline);
            return;
        }
        if (available >= kBlockFrames) {
            if (!HandleCaptureBufEvent(available)) {
                wxLogWarning("reading the captured sound failed");
                WaitUntil(deadline);
            }
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        // Wake when the next block is due (16 frames per millisecond).
        const long untilBlock = (kBlockFrames - available) * 1000 / kSampleRate + 1;
        // With 40 frames available, 120 are missing: 120 * 1000 / 16000 gives 7, and the added 1
        // makes 8 ms, which covers the 7.5 ms needed. The time left in the turn caps the wait.
        if (WaitForShutdown(int(std::min<long>(left, untilBlock)))) {
            wxLogDebug("audio thread shutting down");
            return;
        }
    }
}

bool DSAudioThread::HandleCaptureBufEvent(long availableFrames)
{
    // Reads whole blocks only: 350 available frames give 2 blocks, so 320 frames are read and 30
    // stay with PortAudio for a later turn. The cap keeps the read inside the 10-block buffer, and
    // asking for no more than is available keeps it from blocking.
    const long blocks = std::min<long>(availableFrames / kBlockFrames, kBufferBlocks);
    uint8_t captured[kBufferBlocks * kBlockBytes];
    const PaError error = Pa_ReadStream(m_stream, captured, blocks * kBlockFrames);
    // An overflow lost audio in the device; what was read is still good.
    if (error != paNoError && error != paInputOverflowed) {
        wxLogError("PortAudio could not read the captured sound, error %s", PortAudioErrorText(error));
        return false;
    }
    for (long b = 0; b < blocks; ++b)
        EncodeWithSpeakerBlock(captured + b * kBlockBytes);
    NoteMicrophoneLevel(captured);
    return true;
}

void DSAudioThread::WaitUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left > 0 && WaitForShutdown(int(left)))
        wxLogDebug("audio thread shutting down");
}

// ---- WavAudioThread ----

WavAudioThread::WavAudioThread(const wxString& audioInDevice) : m_deviceName(audioInDevice) {}

WavAudioThread::~WavAudioThread()
{
    EndThread();
    StopCapture();
}

int WavAudioThread::ChooseDevice()
{
    wxString enumerationError;
    const int found = FindInputDevice(m_deviceName, kDeviceNameChars, &enumerationError);
    if (!enumerationError.empty())
        wxLogError("PortAudio could not list its input devices, error %s", enumerationError);
    wxLogMessage("capture device \"%s\" is %s", m_deviceName,
                 found >= 0 ? InputDeviceText(found) : wxString("not found: the default input device"));
    return found >= 0 ? found : Pa_GetDefaultInputDevice();
}

int WavAudioThread::StartCapture()
{
    auto session = std::make_unique<PortAudioSession>();
    if (!session->IsOk()) {
        wxLogError("PortAudio could not list its input devices, error %s", session->ErrorText());
        wxLogError("PortAudio could not start, error %s", session->ErrorText());
        return -1;
    }
    const int device = ChooseDevice();
    PaStream* stream = nullptr;
    const PaError error = OpenInput(&stream, device, kCallbackLatency, WavCaptureCallback, this);
    if (error != paNoError) {
        wxLogError("could not open %s for capture, error %s", InputDeviceText(device), PortAudioErrorText(error));
        return -1;
    }
    // Stored before the stream starts: a first callback that found the lock
    // held by this start would take it for a stop and end the stream.
    {
        std::lock_guard<std::mutex> lock(m_captureLock);
        m_stream = stream;
        m_session = std::move(session);
    }
    if (!StartStream(stream, device)) {
        // StopCapture takes m_captureLock itself, so the locked scope above must have ended by
        // now.
        StopCapture();
        return -1;
    }
    if (!WaitForFirstAudio()) {
        // The stream stays open on this path; StopCapture closes it later, at the latest from the
        // destructor.
        if (StopRequested())
            return 0;  // stopping already: nothing to capture
        wxLogError("could not start capturing from %s: it delivers no audio", InputDeviceText(device));
        StopCapture();
        return -1;
    }
    wxLogMessage("capture started from %s (callback)", InputDeviceText(device));
    return 0;
}

bool WavAudioThread::WaitForFirstAudio()
{
    // Waits in steps of 20 ms, 150 at most, so that a stop request is noticed between two steps.
    for (int waited = 0; waited < kFirstAudioWaitMs && !StopRequested(); waited += kTurnWaitMs) {
        if (m_firstAudio.WaitFor(kTurnWaitMs))
            return true;
    }
    return m_delivered.load();
}

void WavAudioThread::StopCapture()
{
    // Pa_StopStream waits for a running callback, so a callback that blocked on this lock would
    // deadlock with it.
    std::lock_guard<std::mutex> lock(m_captureLock);
    CloseStream(m_stream);
    m_session.reset();
}

bool WavAudioThread::OnCapturedAudio(const void* input, unsigned long frames)
{
    std::unique_lock<std::mutex> lock(m_captureLock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;  // a stop holds the lock: end the stream here
    if (!m_delivered.exchange(true))
        m_firstAudio.Signal();
    const auto* captured = static_cast<const uint8_t*>(input);
    // Only whole blocks are encoded, and done counts frames of 2 bytes: 320 frames give blocks at
    // bytes 0 and 320. A null input skips the loop but keeps the stream running.
    for (unsigned long done = 0; captured && done + kBlockFrames <= frames; done += kBlockFrames) {
        const uint8_t* block = captured + done * 2;
        EncodeWithSpeakerBlock(block);
        NoteMicrophoneLevel(block);
    }
    return true;
}
