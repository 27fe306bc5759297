#pragma once
// What a speech decoder offers the transcription queue: one side of a
// recording (16 kHz mono 16-bit samples, the recordings' own rate) fed in
// blocks, utterances out, each with its begin and end in milliseconds from
// the first sample fed and its text in UTF-8. One engine decodes one side
// at a time; Begin starts the next side afresh.
//
// Threads: one engine is used by one thread at a time (the transcription
// worker, a benchmark).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

namespace transcription {

struct Segment {
    int64_t beginMs = 0;
    int64_t endMs = 0;
    std::string text;  // UTF-8, the words separated by single spaces
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Starts a side: the next sample fed is at 0 ms. False when the
    // decoder refuses (logged).
    virtual bool Begin() = 0;
    // Decodes count samples; every utterance that ended within them is
    // appended to out (utterances without words are not). False when the
    // decoder fails (logged).
    virtual bool Feed(const int16_t* samples, size_t count, std::vector<Segment>& out) = 0;
    // Ends the side: the utterance still open, if it has words, goes to
    // out. False when the decoder fails (logged).
    virtual bool End(std::vector<Segment>& out) = 0;
};

}  // namespace transcription
