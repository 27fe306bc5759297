/*
 * Runs a recording through the speech engine one side after the other and collects the segments of
 * each. For each side the file is opened, the engine begun, and blocks are read and fed until an
 * empty one marks the end; End then brings out the last open utterance. A failure or a stop
 * returns a fresh Transcript, so segments already decoded are dropped.
 */
#include "transcription/transcribe.h"

#include <algorithm>

#include "transcription/recording_audio.h"

namespace transcription {

namespace {

// A quarter second of each side at a time.
constexpr size_t kReadSamples = 4096;

Transcript Failure(const wxString& why)
{
    Transcript transcript;
    transcript.outcome = TranscribeOutcome::Failed;
    transcript.why = why;
    return transcript;
}

// Reports after every block (the caller may wait there, e.g. while a call
// is recorded), the share never falling.
class Progress {
public:
    // Keeps a reference, so the function passed in must outlive this object.
    explicit Progress(const std::function<void(int)>& report) : m_report(report) {}
    void Report(int percent)
    {
        if (!m_report)
            return;
        m_last = std::max(m_last, std::clamp(percent, 0, 100));
        m_report(m_last);
    }

private:
    const std::function<void(int)>& m_report;
    int m_last = -1;
};

}  // namespace

Transcript TranscribeRecording(const wxString& path, SpeechEngine& engine, const std::atomic<bool>& stop,
                               const std::function<void(int percent)>& progress)
{
    Progress report(progress);
    report.Report(0);
    RecordingAudio audio;
    wxString why;
    if (!audio.Open(path, why))
        return Failure(why);
    Transcript transcript;
    transcript.channels = audio.Sides();
    std::vector<int16_t> samples[2];
    for (int side = 0; side < transcript.channels; ++side) {
        // A recording reads forwards only, so the second side needs it opened anew.
        if (side > 0 && !audio.Open(path, why))
            return Failure(why);
        if (!engine.Begin())
            return Failure("the speech decoder did not start a side (see the log)");
        // At least 1, as the length may be 0 and is divided by below.
        const int64_t length = std::max<int64_t>(1, audio.LengthSamples());
        int64_t done = 0;
        for (;;) {
            // Relaxed order is enough: the flag guards no other data.
            if (stop.load(std::memory_order_relaxed)) {
                Transcript stopped;
                stopped.outcome = TranscribeOutcome::Stopped;
                return stopped;
            }
            if (!audio.Read(kReadSamples, samples[0], samples[1], why))
                return Failure(why);
            // Read fills both sides; the one not being decoded is ignored.
            const std::vector<int16_t>& mine = samples[side];
            if (mine.empty())
                break;
            if (!engine.Feed(mine.data(), mine.size(), transcript.sides[side]))
                return Failure("the speech decoder failed (see the log)");
            done += int64_t(mine.size());
            // An estimated length may fall short: stay below the side's end.
            const int64_t share = std::min<int64_t>(99 * done / length, 99);
            // Each side gets an equal part: halfway through the second of two, (100 + 50) / 2 =
            // 75.
            report.Report(int((100 * side + share) / transcript.channels));
        }
        if (!engine.End(transcript.sides[side]))
            return Failure("the speech decoder failed (see the log)");
        report.Report(100 * (side + 1) / transcript.channels);
    }
    // Set last, since a new Transcript starts out as Failed.
    transcript.outcome = TranscribeOutcome::Done;
    return transcript;
}

}  // namespace transcription
