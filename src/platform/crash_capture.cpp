#include "platform/crash_capture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/string.h>

#include "platform/private_folder.h"

namespace platform {

const char* const kCrashContextFile = "exception_context.txt";
const char* const kCrashArchiveFile = "report.zip";

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Set before the handlers are installed, read by the handler only.
int s_folder = -1;
void (*s_onFatal)() = nullptr;

// Written by the one thread that got into the handler first (s_handling),
// read by WriteCrashContext on that same thread.
std::atomic_flag s_handling = ATOMIC_FLAG_INIT;
volatile sig_atomic_t s_inHandler = 0;
int s_signal = 0;
int s_code = 0;
void* s_address = nullptr;

// The main thread's stack may be what overflowed: its handler runs on a
// stack of its own.
alignas(16) char s_alternateStack[64 * 1024];

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Text output without the C library's formatting (which may allocate).
class RawWriter {
public:
    explicit RawWriter(int fd) : m_fd(fd) {}
    RawWriter& Text(const char* text)
    {
        size_t left = strlen(text);
        while (left > 0) {
            const ssize_t written = write(m_fd, text, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return *this;
            text += written;
            left -= size_t(written);
        }
        return *this;
    }
    RawWriter& Decimal(long long value)
    {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        *--p = '\0';
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (negative)
            *--p = '-';
        return Text(p);
    }
    RawWriter& Hex(unsigned long long value)
    {
        char digits[2 + 16 + 1] = "0x";
        for (int i = 0; i < 16; ++i)
            digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
        digits[18] = '\0';
        return Text(digits);
    }

private:
    int m_fd;
};

void RemoveHandlers()
{
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &fallback, nullptr);
}

extern "C" void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    // Whatever happens from here on (another thread's fault, a fault while
    // writing) ends the process by the default action.
    RemoveHandlers();
    if (!s_handling.test_and_set()) {
        s_signal = signal;
        s_code = info ? info->si_code : 0;
        s_address = info ? info->si_addr : nullptr;
        s_inHandler = 1;
        if (s_onFatal)
            s_onFatal();
    }
    // A signal that was sent is pending now and ends the process when the
    // handler returns; a fault recurs at the same instruction.
    raise(signal);
}

}  // namespace

bool PrepareCrashCapture(const std::string& reportFolder)
{
    if (s_folder >= 0) {
        close(s_folder);
        s_folder = -1;
    }
    if (!MakePrivateFolder(wxString::FromUTF8(reportFolder.c_str())))
        return false;
    s_folder = open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The first backtrace loads the unwinder's library, which allocates:
    // done now, so the handler's does not.
    void* frames[4];
    backtrace(frames, 4);
    return s_folder >= 0;
}

void InstallFatalSignalHandlers(void (*onFatal)())
{
    s_onFatal = onFatal;
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = s_alternateStack;
    stack.ss_size = sizeof s_alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

void WriteCrashContext()
{
    if (!s_inHandler || s_folder < 0)
        return;
    // An archive of an older crash would be offered instead of this one.
    unlinkat(s_folder, kCrashArchiveFile, 0);
    const int fd = openat(s_folder, kCrashContextFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    RawWriter out(fd);
    out.Text("Signal: ").Decimal(s_signal).Text(" (").Text(SignalName(s_signal)).Text(")\n");
    out.Text("Code: ").Decimal(s_code).Text("\n");
    out.Text("Address: ").Hex((unsigned long long)(uintptr_t)s_address).Text("\n");
    out.Text("Process: ").Decimal(getpid()).Text("\n");
    out.Text("Thread: ").Decimal(gettid()).Text("\n");
    out.Text("Time: ").Decimal(now.tv_sec).Text("\n");
    out.Text("Backtrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    fsync(fd);
    close(fd);
}

}  // namespace platform
