// The cost of recording from the sound server, beside its floor.
//
// Recorder: the recording engine records the sound server's microphone and
// the monitor of its default output (the sound-server audio thread, the
// pairing, the encoder writing the stereo WAV) for --seconds of real time.
// Floor: a minimal libpulse client in the same process reads the same two
// streams (same format and fragment size) and throws the audio away. The
// process's CPU time over each stretch (all its threads; the main thread
// only sleeps) is scaled to one recorded hour. The two alternate for
// --rounds rounds (each first in every other round); the medians and their
// ratio are printed.
//
// With --keep PATH the recorder alone records once for --seconds and keeps
// its file there (the long-call alignment run).
//
// Needs a sound server (bench/sound_server_bench.py starts a private one
// with sound playing into both sides).
//
// --only recorder|floor runs one of the two (to profile it alone).
//
// Usage: sound_server_bench [--seconds N] [--rounds N] [--keep PATH] [--only recorder|floor]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "recording/audio_thread.h"
#include "recording/recording_engine.h"

namespace {

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Stretch {
    double cpu = 0;
    double wall = 0;
    uint64_t bytes = 0;  // audio taken in
};

Stretch RunRecorder(const std::string& path, double seconds, bool keep)
{
    RecordingEngine engine;
    AudioSettings settings;
    settings.soundServer = true;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (engine.StartEncoding(path) < 0 || engine.startAudioThread(settings) < 0) {
        fprintf(stderr, "the recorder did not start\n");
        exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.StopAudio();
    engine.StopEncoding();
    Stretch s;
    s.cpu = ProcessCpuSeconds() - cpuBefore;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.bytes = engine.GetEncoder()->GetDataBytes();
    engine.Cleanup();
    if (!keep)
        unlink(path.c_str());
    return s;
}

// The floor: two record streams on one context, read and dropped.
struct FloorClient {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    pa_stream* streams[2] = {nullptr, nullptr};
    uint64_t bytes = 0;

    static void Read(pa_stream* stream, size_t, void* self)
    {
        const void* data;
        size_t n;
        while (pa_stream_peek(stream, &data, &n) == 0 && n > 0) {
            static_cast<FloorClient*>(self)->bytes += n;
            pa_stream_drop(stream);
        }
    }

    std::string monitor;  // the default output's monitor, by name

    void Iterate() { pa_mainloop_iterate(loop, 1, nullptr); }

    // PipeWire's server takes "@DEFAULT_MONITOR@" for the default input:
    // the monitor is named after the default output, as the recorder does.
    static void Defaults(pa_context*, const pa_server_info* info, void* self)
    {
        if (info && info->default_sink_name)
            static_cast<FloorClient*>(self)->monitor = std::string(info->default_sink_name) + ".monitor";
    }

    bool Open()
    {
        context = pa_context_new(pa_mainloop_get_api(loop), "floor");
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                return false;
            Iterate();
        }
        pa_operation* asked = pa_context_get_server_info(context, Defaults, this);
        while (asked && pa_operation_get_state(asked) == PA_OPERATION_RUNNING)
            Iterate();
        if (asked)
            pa_operation_unref(asked);
        if (monitor.empty())
            return false;
        const pa_sample_spec format = {PA_SAMPLE_S16LE, 16000, 1};
        const char* devices[2] = {nullptr, monitor.c_str()};
        for (int i = 0; i < 2; ++i) {
            streams[i] = pa_stream_new(context, i ? "speaker" : "microphone", &format, nullptr);
            pa_stream_set_read_callback(streams[i], Read, this);
            pa_buffer_attr attributes;
            std::memset(&attributes, 0xff, sizeof attributes);
            attributes.fragsize = QMXAudioThread::kBlockBytes;
            pa_stream_connect_record(streams[i], devices[i], &attributes, PA_STREAM_ADJUST_LATENCY);
        }
        return true;
    }

    ~FloorClient()
    {
        for (pa_stream* stream : streams) {
            if (stream) {
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_mainloop_free(loop);
    }
};

Stretch RunFloor(double seconds)
{
    std::atomic<bool> stop{false};
    Stretch s;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        FloorClient client;
        if (!client.Open()) {
            fprintf(stderr, "the floor client could not connect\n");
            exit(1);
        }
        while (!stop.load())
            client.Iterate();
        s.bytes = client.bytes;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    reader.join();
    s.cpu = ProcessCpuSeconds() - cpuBefore;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60;
    int rounds = 3;
    const char* keep = nullptr;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--rounds"))
            rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--keep"))
            keep = argv[i + 1];
        else if (!strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    wxInitializer toolkit;
    wxLog::EnableLogging(false);
    if (keep) {
        const Stretch recorder = RunRecorder(keep, seconds, true);
        printf("Recorded %.1f s of audio in %.1f s, %.2f s CPU (%.2f s per recorded hour)\n",
               (recorder.bytes - 44) / 64000.0, recorder.wall, recorder.cpu, recorder.cpu * 3600 / recorder.wall);
        return 0;
    }
    std::string folder = (wxFileName::GetTempDir() + "/tarnel-bench-XXXXXX").ToStdString();
    if (!mkdtemp(folder.data()))
        return 1;

    printf("Sound server, two sides at 16 kHz for %.0f s per stretch, %d rounds; CPU scaled to one hour:\n",
           seconds, rounds);
    printf("  %-6s %-26s %-26s %s\n", "round", "recorder s/h (audio s)", "floor s/h (audio s)", "ratio");
    std::vector<double> recorderPerHour, floorPerHour, ratios;
    for (int round = 1; round <= rounds; ++round) {
        // Each goes first in every other round: neither always meets the
        // server just after the other has left it.
        Stretch recorder, floor;
        for (const bool recorderTurn : {round % 2 == 1, round % 2 == 0}) {
            if (recorderTurn && only != "floor")
                recorder = RunRecorder(folder + "/recorder.wav", seconds, false);
            else if (!recorderTurn && only != "recorder")
                floor = RunFloor(seconds);
        }
        const double r = recorder.cpu * 3600 / recorder.wall;
        const double f = floor.cpu * 3600 / floor.wall;
        recorderPerHour.push_back(r);
        floorPerHour.push_back(f);
        ratios.push_back(r / f);
        // The recorder's audio is the file's (both sides, 64000 bytes a
        // second); the floor's the two streams' (32000 each).
        printf("  %-6d %-7.2f (%5.1f)              %-7.2f (%5.1f)              %.2f\n", round, r,
               recorder.bytes / 64000.0, f, floor.bytes / 64000.0, r / f);
        fflush(stdout);
    }
    printf("Median: recorder %.2f s CPU per recorded hour, floor %.2f s, ratio %.2f (median of the rounds' "
           "ratios)\n",
           Median(recorderPerHour), Median(floorPerHour), Median(ratios));
    rmdir(folder.c_str());
    return 0;
}
