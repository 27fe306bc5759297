// A fatal signal in a child process: the child dies by that same signal,
// and the report folder holds the context it wrote (signal, address,
// time, backtrace); an archive of an older crash is removed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "platform/crash_capture.h"
#include "support/test_support.h"

namespace {

__attribute__((noinline)) void WriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;  // neither the write nor the address can be optimised away
    *nowhere = 1;
}

// Runs crash in a child that catches fatal signals into folder; the
// signal that ended the child (0 when it was not ended by one).
int CrashInChild(const wxString& folder, void (*crash)())
{
    const std::string path = folder.utf8_string();
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!platform::PrepareCrashCapture(path))
            _exit(3);
        platform::InstallFatalSignalHandlers(&platform::WriteCrashContext);
        crash();
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(CrashCapture, TheProcessDiesByItsSignalLeavingTheContext)
{
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
        const char* signalLine;
    };
    const Case cases[] = {
        {"null write", &WriteThroughNull, SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
        {"abort", [] { abort(); }, SIGABRT, "Signal: 6 (SIGABRT)\n"},
        {"sent SIGFPE", [] { raise(SIGFPE); }, SIGFPE, "Signal: 8 (SIGFPE)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const wxString folder = dir / "a/Crash report";
        const time_t before = time(nullptr);
        EXPECT_EQ(CrashInChild(folder, c.crash), c.signal);

        struct stat info;
        ASSERT_EQ(stat(folder.fn_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const wxString contextFile = folder + "/" + platform::kCrashContextFile;
        ASSERT_EQ(stat(contextFile.fn_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string context = testsupport::ReadFile(contextFile);
        EXPECT_EQ(context.rfind(c.signalLine, 0), 0u) << context;
        const size_t time = context.find("\nTime: ");
        ASSERT_NE(time, std::string::npos) << context;
        const long long when = std::atoll(context.c_str() + time + 7);
        EXPECT_GE(when, before);
        EXPECT_LE(when, (long long)::time(nullptr));
        // The backtrace names at least the frames down to the handler.
        const size_t trace = context.find("\nBacktrace:\n");
        ASSERT_NE(trace, std::string::npos) << context;
        EXPECT_GE(std::count(context.begin() + long(trace) + 12, context.end(), '\n'), 3) << context;
    }
}

TEST(CrashCapture, TheFaultingAddressIsNoted)
{
    testsupport::TempDir dir;
    EXPECT_EQ(CrashInChild(dir.Path(), &WriteThroughNull), SIGSEGV);
    const std::string context = testsupport::ReadFile(dir / platform::kCrashContextFile);
    EXPECT_NE(context.find("\nAddress: 0x0000000000000000\n"), std::string::npos) << context;
}

TEST(CrashCapture, ANewCrashRemovesTheArchiveOfAnOlderOne)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / platform::kCrashArchiveFile, "an older crash's archive");
    testsupport::WriteFile(dir / platform::kCrashContextFile, std::string(100000, 'o'));
    EXPECT_EQ(CrashInChild(dir.Path(), [] { abort(); }), SIGABRT);
    EXPECT_FALSE(wxFileExists(dir / platform::kCrashArchiveFile));
    const std::string context = testsupport::ReadFile(dir / platform::kCrashContextFile);
    EXPECT_EQ(context.rfind("Signal: 6 (SIGABRT)\n", 0), 0u);
    EXPECT_EQ(context.find("ooo"), std::string::npos);
}

}  // namespace
