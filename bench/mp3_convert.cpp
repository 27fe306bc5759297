// The program's MP3 conversion of one WAV recording, as a command for timing
// beside the `lame` command-line encoder (bench/mp3_bench.sh).
// Usage: mp3_convert <in.wav> <out.mp3>
#include <atomic>
#include <cstdio>

#include <wx/init.h>
#include <wx/log.h>

#include "mp3/mp3_encoding.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <in.wav> <out.mp3>\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    const std::atomic<bool> stop{false};
    return EncodeWavToMp3(argv[1], argv[2], Mp3Settings{16000, 128, 0}, stop, nullptr) == 0 ? 0 : 1;
}
