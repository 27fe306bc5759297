// A fatal signal in a child process: the child dies by that same signal,
// and the report folder holds the context it wrote (signal, address,
// time, backtrace); an archive of an older crash is removed.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "platform/crash_capture.h"
#include "support/test_support.h"

namespace {

// A page that may not be touched: writing to it faults at a known address
// (mapped before the fork, so parent and child know it).
volatile int* ForbiddenPage()
{
    static void* page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

void WriteToForbiddenPage()
{
    *ForbiddenPage() = 1;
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
        {"forbidden write", &WriteToForbiddenPage, SIGSEGV, "Signal: 11 (SIGSEGV)\n"},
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
    ASSERT_NE(ForbiddenPage(), MAP_FAILED);
    EXPECT_EQ(CrashInChild(dir.Path(), &WriteToForbiddenPage), SIGSEGV);
    const std::string context = testsupport::ReadFile(dir / platform::kCrashContextFile);
    const std::string address = wxString::Format("%016llx", (unsigned long long)(uintptr_t)ForbiddenPage()).utf8_string();
    EXPECT_NE(context.find("\nAddress: 0x" + address + "\n"), std::string::npos) << context;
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
