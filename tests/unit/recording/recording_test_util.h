#pragma once
// Fixtures of the recording tests: sample patterns that tell the two
// channels apart, a plain TCP peer standing in for Skype, a sound
// configuration that holds only the test's own devices, and the read-back of
// a WAV file by an outside reader (Python's wave module).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "support/test_support.h"

namespace rectest {

using Bytes = std::vector<uint8_t>;

// 16-bit little-endian samples that are never 0, different per stream:
// microphone sample i = 1 + i % 30011, speaker sample i = -(1 + i % 29989).
// A block of silence can therefore only be one the engine inserted.
Bytes MicrophonePattern(size_t firstSample, size_t samples);
Bytes SpeakerPattern(size_t firstSample, size_t samples);

// Polls until the condition holds or the time is up; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A TCP client on 127.0.0.1, as Skype is on the audio ports.
class LoopbackPeer {
public:
    LoopbackPeer() = default;
    ~LoopbackPeer() { Close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool Connect(unsigned short port);
    // Sends all bytes in pieces of at most piece bytes.
    bool SendAll(const Bytes& bytes, size_t piece = 4096);
    void Close();
    // Closes with a reset (RST) instead of an orderly end.
    void Reset();
    int Handle() const { return m_fd; }

private:
    int m_fd = -1;
};

// The captured lines the log would write (messages, warnings, errors; not
// debug traces).
std::vector<wxString> WrittenLines(testsupport::CapturedLog& log);
size_t CountLines(testsupport::CapturedLog& log, const wxString& text);

// A port on 127.0.0.1 where nothing listens.
unsigned short ClosedPort();

// Points ALSA at a configuration file of the test's own (ALSA_CONFIG_PATH),
// so no sound card of the machine takes part. The configuration always has
// a "default" device that cannot be opened: PortAudio requires one to exist,
// and opening it must fail so nothing is captured unless a test asks for a
// device by name. Restores the environment when it goes.
class SoundConfig {
public:
    explicit SoundConfig(const wxString& path, const std::string& extraDevices = std::string());
    ~SoundConfig();

private:
    std::string m_saved;
    bool m_hadValue = false;
};

// An ALSA capture device that reads the raw samples of infile (slave: the
// null device, which never waits).
std::string FileCaptureDevice(const std::string& name, const wxString& infile);

// The stereo samples of a WAV file as Python's wave module reads it.
struct WavReadBack {
    bool ok = false;
    int channels = 0;
    int rate = 0;
    int sampleWidth = 0;
    long frames = 0;
    Bytes left;   // left channel, 16-bit little-endian samples
    Bytes right;  // right channel
};
WavReadBack ReadWav(const wxString& path);

// The 32-bit little-endian number at offset in bytes.
uint32_t Le32At(const std::string& bytes, size_t offset);

// The bytes with every all-zero 320-byte block removed (the silence the
// engine pairs with a missing side).
Bytes WithoutSilentBlocks(const Bytes& channel);
bool IsSilent(const Bytes& channel, size_t from = 0);
Bytes Slice(const Bytes& bytes, size_t from, size_t count);
Bytes Concat(const Bytes& a, const Bytes& b);

}  // namespace rectest
