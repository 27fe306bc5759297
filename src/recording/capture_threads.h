#pragma once
// The two ways of capturing the microphone from the sound card while Skype's
// connections are not both there, on PortAudio (16 kHz, 16-bit, mono):
//   - DSAudioThread (audio_io 1): a blocking-read stream that the audio
//     thread reads in CaptureStep, waiting at most 20 ms per turn.
//   - WavAudioThread (audio_io 2): a callback stream; PortAudio's callback
//     thread encodes each 320-byte block. Its start is a hand-shake: it
//     waits (at most 3 s) for the stream's first audio, so a stream
//     that opens but never delivers is a failed start, logged, not a silent
//     recording.
// Both take the input device whose name equals Skype's audio-in device name
// (WavAudioThread compares the first 31 characters, as the device names of
// that capture method were cut there); none such: the default input device.
// Captured blocks are paired with silence (or with waiting speaker audio).
//
// Threads: StartCapture and CaptureStep run on the audio thread; StopCapture
// on the audio thread or, once it has ended, in the destructor. The capture
// callback runs on PortAudio's thread and only tries m_captureLock, which
// StopCapture holds while it stops the stream, so a last callback during a
// stop ends the stream instead of waiting for the lock.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <wx/string.h>

#include "recording/audio_thread.h"
#include "recording/portaudio_session.h"

class DSAudioThread : public QMXAudioThread {
public:
    explicit DSAudioThread(const wxString& audioInDevice);
    ~DSAudioThread() override;

    int StartCapture() override;
    void StopCapture() override;
    void CaptureStep() override;

    // The blocks read at most per turn (a 100 ms buffer of 10 ms blocks).
    static constexpr int kBufferBlocks = 10;

private:
    int ChooseDevice();
    bool HandleCaptureBufEvent(long availableFrames);
    // Waits out the rest of the turn (after an error, so it is not retried
    // in a tight loop).
    void WaitUntil(std::chrono::steady_clock::time_point deadline);

    const wxString m_deviceName;
    std::unique_ptr<PortAudioSession> m_session;
    void* m_stream = nullptr;  // PortAudio stream; audio thread only
};

class WavAudioThread : public QMXAudioThread {
public:
    explicit WavAudioThread(const wxString& audioInDevice);
    ~WavAudioThread() override;

    int StartCapture() override;
    void StopCapture() override;

    static constexpr size_t kDeviceNameChars = 31;
    // How long a started stream may take to deliver its first audio.
    static constexpr int kFirstAudioWaitMs = 3000;

    // PortAudio's callback thread only: encodes the captured blocks unless a
    // stop holds the capture lock. False: the stream must end.
    bool OnCapturedAudio(const void* input, unsigned long frames);

private:
    int ChooseDevice();

    const wxString m_deviceName;
    bool WaitForFirstAudio();

    std::mutex m_captureLock;  // held by StopCapture and by each callback
    std::unique_ptr<PortAudioSession> m_session;
    void* m_stream = nullptr;  // written under m_captureLock
    std::atomic<bool> m_delivered{false};  // the callback has run once
    AutoResetEvent m_firstAudio;           // signalled by the first callback
};
