#pragma once
// A recording's audio as the speech decoder takes it: each side (left the
// user, right the other party) as 16 kHz mono 16-bit samples, read in
// blocks from the file so a call of hours needs little memory.
//
// A .wav is the program's own format (16 kHz 16-bit stereo PCM behind the
// 44-byte header) and is read to the file's end, whatever its header's
// sizes say: a recording still being written has placeholder or lagging
// sizes. A .mp3 is decoded with LAME's decoder; the encoder's and the
// decoder's delay at the start are skipped, so times match the WAV's, and
// an MP3 at another rate is resampled to 16 kHz (resampler.h). A mono MP3
// has one side.
//
// Threads: one thread per object (the transcription worker).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/string.h>

namespace transcription {

class RecordingAudio {
public:
    RecordingAudio();
    ~RecordingAudio();
    RecordingAudio(const RecordingAudio&) = delete;
    RecordingAudio& operator=(const RecordingAudio&) = delete;

    // Opens the recording at path (again, if one is open): false and why
    // (readable text) when the file is missing or unreadable, a .wav not
    // of the program's format, an .mp3 that does not decode, or neither.
    bool Open(const wxString& path, wxString& why);

    // 2, or 1 for a mono MP3. 0 before a successful Open.
    int Sides() const;

    // Each side's length in 16 kHz samples, for progress: the WAV's to the
    // file's end when opened; for an MP3 its tag's count or an estimate
    // from the file's size and bit rate.
    int64_t LengthSamples() const;

    // The next samples of each side, at most maxSamples a side, replacing
    // the contents of left and right (right stays empty for one side).
    // True with left empty at the end; false and why when the file fails
    // to read or an MP3 stops decoding (a truncated file among them).
    bool Read(size_t maxSamples, std::vector<int16_t>& left, std::vector<int16_t>& right, wxString& why);

    struct Source;

private:
    std::unique_ptr<Source> m_source;
};

}  // namespace transcription
