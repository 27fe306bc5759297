#pragma once
// One recording transcribed: each side decoded on its own by one engine,
// the user's side (left, "me") first, then the other party's (right,
// "them"). The file is read twice, once a side, in blocks, so a call of
// hours needs little memory.
//
// Threads: any one thread per call (the transcription worker); stop may be
// set from any thread and is looked at between blocks.
#include <atomic>
#include <functional>
#include <vector>

#include <wx/string.h>

#include "transcription/speech_engine.h"

namespace transcription {

enum class TranscribeOutcome {
    Done,
    Failed,   // why says what went wrong
    Stopped,  // the stop flag was set; nothing of the recording is kept
};

struct Transcript {
    TranscribeOutcome outcome = TranscribeOutcome::Failed;
    wxString why;
    // 2, or 1 for a mono MP3: its one channel's segments are in sides[0]
    // and sides[1] stays empty.
    int channels = 0;
    std::vector<Segment> sides[2];  // [0] "me" (left), [1] "them" (right)
};

// progress gets the share done (whole percentages from 0 to 100, never
// falling) between every two blocks; it may wait there, and it may be empty.
Transcript TranscribeRecording(const wxString& path, SpeechEngine& engine, const std::atomic<bool>& stop,
                               const std::function<void(int percent)>& progress);

}  // namespace transcription
