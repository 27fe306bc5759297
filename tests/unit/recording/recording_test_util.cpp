/*
 * Gives recording tests known input and independent ways to check what comes out. The pattern
 * builders compute each sample from its absolute position, so a stream can be made in parts and
 * compared later at an offset. LoopbackPeer carries such bytes over TCP, while SoundConfig swaps a
 * process-wide environment variable for as long as it lives. ReadWav hands a file to a Python
 * child process, gets the two channels back through files beside it, and the byte helpers at the
 * end cut and test those channels.
 */
#include "recording_test_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/test_support.h"

extern char** environ;

namespace rectest {
namespace {

Bytes Pattern(size_t first, size_t samples, int modulus, int sign)
{
    Bytes bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        // Both moduli stay below 32768, so the value fits 16 bits with either sign. With modulus
        // 30011, first 30010 gives 30011 and the next sample wraps to 1; with sign -1, position 1
        // gives -2, stored as FE FF.
        const auto value = uint16_t(int16_t(sign * int(1 + (first + i) % size_t(modulus))));
        bytes[2 * i] = uint8_t(value);
        bytes[2 * i + 1] = uint8_t(value >> 8);
    }
    return bytes;
}

// Runs a program and returns its standard output (empty on failure).
std::string RunForOutput(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 makes as
    // its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be the program's path.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end first, or the read loop would never see the end of
    // the output.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Reading to the end before waitpid keeps a child with much output from blocking on a full
    // pipe.
    while (spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    // waitpid runs only if the spawn succeeded, and a non-zero exit discards whatever was printed
    // before it.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return output;
}

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

}  // namespace

Bytes MicrophonePattern(size_t firstSample, size_t samples)
{
    return Pattern(firstSample, samples, 30011, 1);
}

Bytes SpeakerPattern(size_t firstSample, size_t samples)
{
    return Pattern(firstSample, samples, 29989, -1);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once, even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool LoopbackPeer::Connect(unsigned short port)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool LoopbackPeer::SendAll(const Bytes& bytes, size_t piece)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the other side into a false result instead of
        // a SIGPIPE that would end the test process. A short send is fine: the loop goes on from
        // the bytes really taken.
        const ssize_t n = send(m_fd, bytes.data() + done, std::min(piece, bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void LoopbackPeer::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // Forgetting the descriptor makes a second Close, or the destructor after it, do nothing.
    m_fd = -1;
}

void LoopbackPeer::Reset()
{
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes close drop unsent data and send RST, so the option must be
    // set before Close.
    const linger abortive{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

std::vector<wxString> WrittenLines(testsupport::CapturedLog& log)
{
    std::vector<wxString> written;
    // wxWidgets numbers its log levels from the most severe upwards, so the comparison keeps
    // messages and everything graver.
    for (const auto& line : log.Lines())
        if (line.level <= wxLOG_Message)
            written.push_back(line.text);
    return written;
}

size_t CountLines(testsupport::CapturedLog& log, const wxString& text)
{
    size_t n = 0;
    // A line counts once, however often it contains the text.
    for (const wxString& line : WrittenLines(log))
        n += line.Contains(text);
    return n;
}

unsigned short ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket never
    // listens and is closed before the return.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

SoundConfig::SoundConfig(const wxString& path, const std::string& extraDevices)
{
    testsupport::WriteFile(path, "pcm.default { type hw card 99 }\n" + extraDevices);
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag keeps a variable set to an empty string distinct from one that was not set.
        m_saved = old;
        m_hadValue = true;
    }
    setenv("ALSA_CONFIG_PATH", path.fn_str(), 1);
}

SoundConfig::~SoundConfig()
{
    if (m_hadValue)
        setenv("ALSA_CONFIG_PATH", m_saved.c_str(), 1);
    else
        unsetenv("ALSA_CONFIG_PATH");
}

std::string FileCaptureDevice(const std::string& name, const wxString& infile)
{
    return "pcm." + name + " {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \""
        + infile.ToStdString() + "\"\n  format \"raw\"\n}\n";
}

WavReadBack ReadWav(const wxString& path)
{
    // The samples alternate left and right, so the even indexes form one channel and the odd ones
    // the other. The summary is printed last: an error before it ends Python with a failure
    // status, and RunForOutput returns nothing.
    static const char* const script =
        "import array, sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "s = array.array('h', w.readframes(w.getnframes()))\n"
        "if sys.byteorder == 'big': s.byteswap()\n"
        "l, r = s[0::2], s[1::2]\n"
        "if sys.byteorder == 'big': l.byteswap(); r.byteswap()\n"
        "open(sys.argv[2], 'wb').write(l.tobytes())\n"
        "open(sys.argv[3], 'wb').write(r.tobytes())\n"
        "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\n";
    const std::string file = path.ToStdString();
    const std::string output = RunForOutput({"/usr/bin/python3", "-c", script, file, file + ".left", file + ".right"});
    WavReadBack result;
    // Empty output fails this match, so ok stays false and the channel files are not read.
    if (sscanf(output.c_str(), "%d %d %d %ld", &result.channels, &result.rate, &result.sampleWidth,
               &result.frames) != 4)
        return result;
    result.left = ToBytes(testsupport::ReadFile(path + ".left"));
    result.right = ToBytes(testsupport::ReadFile(path + ".right"));
    result.ok = true;
    return result;
}

uint32_t Le32At(const std::string& bytes, size_t offset)
{
    if (bytes.size() < offset + 4)
        return 0;
    uint32_t value = 0;
    // Goes from the highest byte down: 44 AC 00 00 becomes 0, 0, 0xAC, then 0xAC44, which is
    // 44100. The cast stops a negative char from filling the upper bits.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[offset + size_t(i)]);
    return value;
}

Bytes WithoutSilentBlocks(const Bytes& channel)
{
    Bytes kept;
    // Blocks are counted from the start of the channel, and a shorter last one is judged alone:
    // 700 bytes give 320, 320 and 60. Zeros that only partly fill a block stay.
    for (size_t at = 0; at < channel.size(); at += 320) {
        const size_t end = std::min(channel.size(), at + 320);
        if (!std::all_of(channel.begin() + long(at), channel.begin() + long(end), [](uint8_t b) { return b == 0; }))
            kept.insert(kept.end(), channel.begin() + long(at), channel.begin() + long(end));
    }
    return kept;
}

bool IsSilent(const Bytes& channel, size_t from)
{
    // An offset at or past the end counts as silent, as does an empty channel; testing it first
    // keeps the iterator in range.
    return from >= channel.size()
        || std::all_of(channel.begin() + long(from), channel.end(), [](uint8_t b) { return b == 0; });
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count)
{
    if (from >= bytes.size())
        return Bytes();
    // The end is clamped: 5 bytes from offset 8 of 10 give 2.
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(std::min(bytes.size(), from + count)));
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

}  // namespace rectest
