// The recording engine's cost and headroom.
//
// 1. CPU time per hour of a two-sided call: two feeder threads stream
//    microphone and speaker audio into the engine's ports the way Skype does
//    (320 bytes per side every 10 ms, on an absolute schedule) for --seconds
//    of real time; the engine's CPU time (the process's, minus the feeders'
//    and the main thread's own) is scaled to one hour. The same feed into two
//    plain socket-to-file copy threads gives the floor, measured in the same
//    run.
// 2. Headroom: the same feed at multiples of real time (and unpaced), each
//    --trial-seconds of audio long. A speed passes when the encoder's queue
//    never overran and the file is what was sent, sample for sample, with
//    the channels aligned as the pairing rules say.
//
// The exactness check. The speaker side is fed 5 ms ahead of the microphone
// side (block k of the speaker is due 5 ms before block k of the
// microphone), so when microphone block k is complete, speaker block k has
// been waiting: the pairing rules then require left block k = microphone
// block k and right block k = speaker block k, with no silence anywhere. The
// check walks the file block by block: a right block that is silence, or any
// other block than the next speaker block, is a difference - unless the
// feeders themselves lost the lead for that block (the speaker block went
// out less than half the lead before the microphone block: their own timing
// skew, measured from their send times): then the rules allow the silence,
// and it is counted apart and printed. The feeders'
// lateness against their schedule is printed too, so a figure is the
// engine's, not the feeders'.
//
// Usage: recording_bench [--seconds N] [--trial-seconds N] [--speeds a,b,...]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "recording/recording_engine.h"
#include "socket_copy.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 320;

double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ProcessCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Never-zero 16-bit samples, different per side, so inserted silence is
// recognisable and a swap of the channels shows.
Bytes Pattern(size_t samples, int modulus, int sign)
{
    Bytes bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const auto v = uint16_t(int16_t(sign * int(1 + i % size_t(modulus))));
        bytes[2 * i] = uint8_t(v);
        bytes[2 * i + 1] = uint8_t(v >> 8);
    }
    return bytes;
}

int ConnectTo(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("connect");
        exit(1);
    }
    return fd;
}

// How far the speaker side is fed ahead of the microphone side.
constexpr auto kSpeakerLead = std::chrono::milliseconds(5);

// When each block of one side went out: the start of its send and the end.
struct SendTimes {
    std::vector<Clock::time_point> begun;
    std::vector<Clock::time_point> done;
    double worstLateMs = 0;  // against the schedule
};

// Streams data in 320-byte blocks, block k due at start + k * 10 ms / speed
// (speed 0: as fast as the socket takes it). Adds its CPU time to cpu and
// notes when each block went out.
void Stream(int fd, const Bytes& data, double speed, Clock::time_point start, std::atomic<double>& cpu,
            SendTimes& times)
{
    const double cpuStart = ThreadCpu();
    const auto period = std::chrono::duration<double>(speed > 0 ? 0.01 / speed : 0);
    times.begun.reserve(data.size() / kBlock);
    times.done.reserve(data.size() / kBlock);
    for (size_t at = 0, k = 0; at < data.size(); at += kBlock, ++k) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(period * double(k));
        if (speed > 0)
            std::this_thread::sleep_until(due);
        times.begun.push_back(Clock::now());
        if (speed > 0)
            times.worstLateMs = std::max(
                times.worstLateMs, std::chrono::duration<double, std::milli>(times.begun.back() - due).count());
        for (size_t done = 0; done < kBlock;) {
            const ssize_t n = send(fd, data.data() + at + done, kBlock - done, MSG_NOSIGNAL);
            if (n <= 0) {
                perror("send");
                exit(1);
            }
            done += size_t(n);
        }
        times.done.push_back(Clock::now());
    }
    double expected = cpu.load();
    while (!cpu.compare_exchange_weak(expected, expected + ThreadCpu() - cpuStart)) {
    }
}

struct Measure {
    double cpu = 0;   // seconds of CPU used by the code under test
    double wall = 0;  // seconds from the first block to the end
    SendTimes mic;
    SendTimes spk;
};

// Feeds both sides into the two ports and returns the CPU that everything
// but the feeders and this thread used until stop() returned.
template <typename Stop>
Measure Feed(unsigned short micPort, unsigned short spkPort, const Bytes& mic, const Bytes& spk, double speed,
             Stop stop)
{
    const int micFd = ConnectTo(micPort);
    const int spkFd = ConnectTo(spkPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // accepts and start-up settle
    std::atomic<double> feederCpu{0};
    const double processStart = ProcessCpu();
    const double mainStart = ThreadCpu();
    const auto start = Clock::now();
    Measure m;
    std::thread a(Stream, micFd, std::cref(mic), speed, start + kSpeakerLead, std::ref(feederCpu), std::ref(m.mic));
    std::thread b(Stream, spkFd, std::cref(spk), speed, start, std::ref(feederCpu), std::ref(m.spk));
    a.join();
    b.join();
    stop();
    m.wall = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpu = ProcessCpu() - processStart - feederCpu.load() - (ThreadCpu() - mainStart);
    close(micFd);
    close(spkFd);
    return m;
}

bool WaitFor(const std::function<bool()>& condition, double seconds = 60)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Bytes ReadAll(const std::string& path)
{
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

struct Check {
    bool exact = false;
    size_t differences = 0;       // blocks that are not what the rules require
    size_t requiredSilence = 0;   // silence the feeders' own timing made the rules require
    size_t feederSkewBlocks = 0;  // blocks for which the feeders lost half the lead
};

bool IsSilentBlock(const Bytes& channel, size_t block)
{
    return std::all_of(channel.begin() + long(block * kBlock), channel.begin() + long((block + 1) * kBlock),
                       [](uint8_t b) { return b == 0; });
}

bool SameBlock(const Bytes& channel, size_t block, const Bytes& stream, size_t streamBlock)
{
    return std::equal(channel.begin() + long(block * kBlock), channel.begin() + long((block + 1) * kBlock),
                      stream.begin() + long(streamBlock * kBlock));
}

// Walks the file block by block against what was sent (see the top).
Check Verify(const std::string& path, const Bytes& mic, const Bytes& spk, const Measure& feed)
{
    const Bytes file = ReadAll(path);
    Check check;
    if (file.size() < 44)
        return check;
    uint32_t dataSize;
    memcpy(&dataSize, file.data() + 40, 4);
    if (dataSize != file.size() - 44 || dataSize % (2 * kBlock) != 0)
        return check;
    Bytes left, right;
    for (size_t at = 44; at + 4 <= file.size(); at += 4) {
        left.insert(left.end(), file.begin() + long(at), file.begin() + long(at) + 2);
        right.insert(right.end(), file.begin() + long(at) + 2, file.begin() + long(at) + 4);
    }
    const size_t micBlocks = mic.size() / kBlock;
    const size_t spkBlocks = spk.size() / kBlock;
    const size_t blocks = left.size() / kBlock;
    // The feeders kept at least half the lead for block k of each side.
    auto leadKept = [&](size_t speakerBlock, size_t micBlock) {
        return feed.spk.done[speakerBlock] + kSpeakerLead / 2 <= feed.mic.begun[micBlock];
    };
    for (size_t k = 0; k < micBlocks; ++k)
        check.feederSkewBlocks += !leadKept(k, k);
    size_t next = 0;  // the speaker block the rules pair next
    for (size_t k = 0; k < blocks; ++k) {
        // Microphone blocks come first, each once; then silence, paired with
        // the speaker blocks no microphone block took.
        const bool leftRight = k < micBlocks ? SameBlock(left, k, mic, k) : IsSilentBlock(left, k);
        if (!leftRight) {
            ++check.differences;
            continue;
        }
        if (next < spkBlocks && SameBlock(right, k, spk, next)) {
            ++next;
        } else if (IsSilentBlock(right, k) && k < micBlocks
                   && (next >= spkBlocks || !leadKept(next, k))) {
            ++check.requiredSilence;  // the feeders sent that speaker block late
        } else {
            ++check.differences;
        }
    }
    // Audio that never reached the file is a difference too.
    check.differences += (micBlocks > blocks ? micBlocks - blocks : 0) + (spkBlocks - next);
    check.exact = check.differences == 0;
    return check;
}

struct EngineRun {
    Measure measure;
    Check check;
    bool overrun = false;
};

EngineRun RunEngine(const std::string& folder, double seconds, double speed)
{
    const size_t samples = size_t(seconds * 16000);
    const Bytes mic = Pattern(samples, 30011, 1);
    const Bytes spk = Pattern(samples, 29989, -1);
    const std::string path = folder + "/engine.wav";
    RecordingEngine engine;
    unsigned short inPort = 0, outPort = 0;
    if (engine.StartEncoding(path) < 0 || engine.InitializeSockets(inPort, outPort) < 0
        || engine.WaitForConnect(AudioSettings{1, wxString()}) < 0) {
        fprintf(stderr, "engine did not start\n");
        exit(1);
    }
    EngineRun run;
    run.measure = Feed(inPort, outPort, mic, spk, speed, [&] {
        WaitFor([&] {
            return engine.GetInSocket()->GetByteCount() >= mic.size()
                && engine.GetOutSocket()->GetByteCount() >= spk.size();
        });
        engine.StopAudio();
        engine.StopEncoding();
    });
    run.overrun = engine.GetEncoder()->RingOverrun();
    engine.Cleanup();
    run.check = Verify(path, mic, spk, run.measure);
    unlink(path.c_str());
    return run;
}

// The floor: two threads that each accept one connection and copy it into a
// file with plain reads and writes.
Measure RunFloor(const std::string& folder, double seconds, double speed)
{
    const size_t samples = size_t(seconds * 16000);
    const Bytes mic = Pattern(samples, 30011, 1);
    const Bytes spk = Pattern(samples, 29989, -1);
    unsigned short ports[2];
    int listeners[2] = {floorcopy::ListenOnLoopback(ports[0]), floorcopy::ListenOnLoopback(ports[1])};
    std::vector<std::thread> copiers;
    for (int i = 0; i < 2; ++i)
        copiers.emplace_back(floorcopy::CopyConnection, listeners[i], folder + "/floor" + std::to_string(i) + ".raw");
    Measure m = Feed(ports[0], ports[1], mic, spk, speed, [&] {});
    // The copies end when the feeders' connections close, after Feed; their
    // remaining work is a final read each, so the CPU above is complete to
    // within microseconds.
    for (auto& t : copiers)
        t.join();
    close(listeners[0]);
    close(listeners[1]);
    return m;
}

std::vector<double> ParseSpeeds(const char* text)
{
    std::vector<double> speeds;
    for (const char* p = text; *p;) {
        char* end;
        speeds.push_back(strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p)
            break;
    }
    return speeds;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60;
    double trialSeconds = 60;
    std::vector<double> speeds = {10, 25, 50, 100, 200, 400, 800, 1600, 3200, 0};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--trial-seconds"))
            trialSeconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--speeds"))
            speeds = ParseSpeeds(argv[i + 1]);
    }
    wxInitializer toolkit;
    wxLog::EnableLogging(false);

    std::string folder = (wxFileName::GetTempDir() + "/tarnel-bench-XXXXXX").ToStdString();
    if (!mkdtemp(folder.data()))
        return 1;
    // No sound device takes part: the engine records the sockets only.
    const std::string soundConfig = folder + "/alsa.conf";
    FILE* f = fopen(soundConfig.c_str(), "w");
    fputs("pcm.default { type hw card 99 }\n", f);
    fclose(f);
    setenv("ALSA_CONFIG_PATH", soundConfig.c_str(), 1);

    printf("Real-time feed, %.0f s (two sides, 320 bytes per side every 10 ms), scaled to one hour:\n", seconds);
    const EngineRun engine = RunEngine(folder, seconds, 1);
    const Measure floor = RunFloor(folder, seconds, 1);
    const double scale = 3600 / seconds;
    printf("  engine: %.3f s CPU per recorded hour (%.1f ms in %.1f s), %s (%zu differences, %zu silent "
           "blocks the feeders' timing required)\n",
           engine.measure.cpu * scale, engine.measure.cpu * 1000, engine.measure.wall,
           engine.check.exact && !engine.overrun ? "output exact" : "OUTPUT WRONG", engine.check.differences,
           engine.check.requiredSilence);
    printf("  floor (two plain socket-to-file copies): %.3f s CPU per hour (%.1f ms)\n", floor.cpu * scale,
           floor.cpu * 1000);
    printf("  ratio engine / floor: %.2f\n", engine.measure.cpu / floor.cpu);
    printf("  feeders: latest block %.2f ms (microphone) and %.2f ms (speaker) behind schedule; %zu speaker "
           "blocks sent less than half the lead before their microphone block\n",
           engine.measure.mic.worstLateMs, engine.measure.spk.worstLateMs, engine.check.feederSkewBlocks);

    printf("\nFaster than real time, %.0f s of audio per trial (speaker fed 5 ms ahead):\n", trialSeconds);
    printf("  %-6s %-8s %-8s %-6s %-12s %-12s %-14s %s\n", "speed", "wall s", "overrun", "exact", "differences",
           "req.silence", "feeder skew", "CPU ms/audio s");
    double best = 0;       // every paced speed up to it passed
    bool allPassed = true;
    bool unpacedOk = false;
    for (const double speed : speeds) {
        const EngineRun run = RunEngine(folder, trialSeconds, speed);
        const bool ok = run.check.exact && !run.overrun;
        char label[32];
        snprintf(label, sizeof label, speed > 0 ? "%.0fx" : "max", speed);
        printf("  %-6s %-8.2f %-8s %-6s %-12zu %-12zu %-14zu %.3f\n", label, run.measure.wall,
               run.overrun ? "yes" : "no", run.check.exact ? "yes" : "no", run.check.differences,
               run.check.requiredSilence, run.check.feederSkewBlocks, run.measure.cpu * 1000 / trialSeconds);
        if (speed > 0) {
            allPassed = allPassed && ok;
            if (allPassed)
                best = speed;
        }
        if (ok && speed == 0)
            unpacedOk = true;
        fflush(stdout);
    }
    printf("\nEvery paced speed up to %.0fx real time recorded with no overrun and exact output%s\n", best,
           unpacedOk ? " (the unpaced feed passed too)" : "");
    remove(soundConfig.c_str());
    rmdir(folder.c_str());
    return 0;
}
