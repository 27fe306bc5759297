// The program's speech engine as a command, for comparing with
// `pocketsphinx_continuous -infile` (bench/speech_bench.py).
// Usage: speech_decode <model folder> <mono 16 kHz 16-bit .wav> [--times]
//        speech_decode <model folder> --recording <recording .wav/.mp3>
// The first form prints one line per utterance with words, as the command
// line does (with --times: begin and end in ms before the words); the
// second prints "<side> <begin ms> <end ms> <words>" per utterance.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "transcription/pocketsphinx_engine.h"
#include "transcription/transcribe.h"

using transcription::Segment;

namespace {

void Print(const std::vector<Segment>& segments, bool times, const char* prefix)
{
    for (const Segment& segment : segments) {
        if (times)
            printf("%s%lld %lld %s\n", prefix, (long long)segment.beginMs, (long long)segment.endMs,
                   segment.text.c_str());
        else
            printf("%s%s\n", prefix, segment.text.c_str());
    }
}

int DecodeMono(transcription::SpeechEngine& engine, const char* path, bool times)
{
    FILE* file = fopen(path, "rb");
    if (!file || fseek(file, 44, SEEK_SET) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::vector<Segment> segments;
    engine.Begin();
    // Blocks of a size the decoder does not use, as a caller might feed.
    int16_t block[1000];
    size_t read;
    while ((read = fread(block, 2, 1000, file)) > 0)
        engine.Feed(block, read, segments);
    engine.End(segments);
    fclose(file);
    Print(segments, times, "");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <model folder> <mono.wav> [--times] | --recording <file>\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    wxLog::SetLogLevel(wxLOG_Warning);
    wxString why;
    auto engine = transcription::OpenPocketSphinx(argv[1], why);
    if (!engine) {
        fprintf(stderr, "%s\n", why.utf8_string().c_str());
        return 1;
    }
    if (strcmp(argv[2], "--recording") == 0 && argc == 4) {
        const std::atomic<bool> stop{false};
        const auto transcript = transcription::TranscribeRecording(argv[3], *engine, stop, nullptr);
        if (transcript.outcome != transcription::TranscribeOutcome::Done) {
            fprintf(stderr, "%s\n", transcript.why.utf8_string().c_str());
            return 1;
        }
        Print(transcript.sides[0], true, "0 ");
        Print(transcript.sides[1], true, "1 ");
        return 0;
    }
    return DecodeMono(*engine, argv[2], argc > 3 && strcmp(argv[3], "--times") == 0);
}
