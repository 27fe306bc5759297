#pragma once
// One WAV recording (16 kHz, 16-bit stereo PCM, the 44-byte header of the
// program's recordings) encoded into an MP3 file with LAME, with the
// program's settings: an ID3v2 comment "Encoded with Tarnel", low-pass
// 10000 Hz, high-pass 80 Hz, quality 3, error protection, the copyright and
// original bits, ReplayGain analysis, and the tag frame written at the end.
//
// The MP3 is written into a temporary file in the same folder and takes its
// name only when every write, the flush, the tag frame and the close have
// succeeded: a full disk or a stop leaves no MP3 (and never a truncated one)
// and the WAV untouched.
//
// Threads: any one thread per call (the converter's worker).
#include <atomic>
#include <cstdint>
#include <functional>

#include <wx/string.h>

struct Mp3Settings {
    int sampleRate = 16000;  // output samples a second
    int bitrate = 128;       // kbit/s
    int mode = 0;            // LAME's mode: 0 stereo, 3 mono
};

// Whether LAME takes the settings. 0, or -1 ("lame_init_params failed, ret
// %d" logged).
int CheckMp3Settings(const Mp3Settings& settings);

// Removes from folder the temporary files an encoding left when it was
// killed (".<name>.mp3.XXXXXX", the names it gives them), each logged; the
// number removed. Run only while no encoding runs.
int RemovePartialMp3s(const wxString& folder);

// What EncodeWavToMp3 returns when the MP3's file system had no room left
// (a full disk, a used-up quota): worth trying again once there is.
constexpr int kMp3NoRoom = -2;

// Encodes wavPath into mp3Path (replacing a file of that name). progress is
// called with the WAV bytes read so far at every 10240 bytes. stop is looked
// at between blocks: a stop ends the conversion as a failure. 0, kMp3NoRoom,
// or -1 (each failure logged).
int EncodeWavToMp3(const wxString& wavPath, const wxString& mp3Path, const Mp3Settings& settings,
                   const std::atomic<bool>& stop, const std::function<void(uint32_t bytesRead)>& progress);
