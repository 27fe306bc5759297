/*
 * Checks AppLog through the file it leaves behind: each test opens the log on a folder, logs
 * through the toolkit's usual calls and then examines the text, the folder or the open handles.
 * Most tests close the log before reading, and LogText also flushes the active target, so that
 * buffered lines are counted. The fixture gives every test its own temporary folder and its own
 * AppLog.
 */
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "app/app_log.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class AppLogTest : public ::testing::Test {
protected:
    wxString LogPath() const { return dataFolder + "/log.txt"; }
    std::string LogText() { wxLog::FlushActive(); return ReadFile(LogPath()); }

    // The order matters: dataFolder is built from temp, and since members are destroyed in
    // reverse, log goes before its folder is removed.
    TempDir temp;
    wxString dataFolder = temp / "data/Tarnel";
    AppLog log;
};

// Counts this process's descriptors open on path by reading the links in /proc/self/fd. The match
// is on the exact text, so path must be absolute and free of symbolic links.
int OpenHandlesOn(const wxString& path)
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminating zero, so the length n bounds the string below. It fails for
        // "." and "..", which are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == path.ToStdString())
            ++count;
    }
    closedir(fds);
    return count;
}

// A partner's name is outside input: a newline in it must not make a line
// of its own that looks like the program's, and overrides must not turn
// what a reader of the log sees around.
TEST_F(AppLogTest, ControlAndBidiCharactersInATextAreWrittenEscaped)
{
    log.Open(true, dataFolder);
    wxLogMessage("record file name is %s", wxString::FromUTF8("Eve\n12:00:00: Error: fake\t\x1b[31m\xe2\x80\xaegpj.exe\xe2\x81\xa6"));
    log.Close();
    const std::string text = LogText();
    // The single newline allowed is the one that ends the log line; the one inside the name must
    // appear as a backslash and an n.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("record file name is Eve\\n12:00:00: Error: fake\\t\\x1b[31m\\u202egpj.exe\\u2066\n"),
              std::string::npos)
        << text;
}

TEST_F(AppLogTest, LinesCarryTimeAndLevelPrefix)
{
    log.Open(true, dataFolder);
    wxLogError("disk %s is full", "sda1");
    wxLogWarning("invalid params in advanced search %s", "x");
    wxLogMessage("Exiting");
    wxLogDebug("could not open log file");
    wxLogSysError(2, "ShellExecute failed cmd %s params %s", "/nowhere", "");
    log.Close();

    // The pattern must match the whole file, so an extra line fails too. Five calls give four
    // lines: the debug message is not expected. The two spaces after "params" surround the empty
    // argument.
    const std::string expected =
        "\\d\\d:\\d\\d:\\d\\d: Error: disk sda1 is full\n"
        "\\d\\d:\\d\\d:\\d\\d: Warning: invalid params in advanced search x\n"
        "\\d\\d:\\d\\d:\\d\\d: Exiting\n"
        "\\d\\d:\\d\\d:\\d\\d: Error: ShellExecute failed cmd /nowhere params  \\(error 2: No such file or directory\\)\n";
    EXPECT_TRUE(std::regex_match(LogText(), std::regex(expected))) << LogText();
}

TEST_F(AppLogTest, CreatesPrivateDataFolder)
{
    // Neither "data" nor "Tarnel" exists yet, so Open has to create both levels.
    log.Open(true, dataFolder);
    struct stat st;
    ASSERT_EQ(stat(dataFolder.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(wxFileExists(LogPath()));
}

// The size rule is applied when the log is opened: a file of 1 MiB or more
// starts empty, a smaller one is appended to.
TEST_F(AppLogTest, EmptiesFileOfOneMebibyteOrMoreOnOpen)
{
    // The first two sizes sit on either side of the limit: 1048575 bytes is one short of 1 MiB and
    // is kept, 1048576 is emptied.
    const struct {
        size_t size;
        bool emptied;
    } cases[] = {{1048575, false}, {1048576, true}, {2 * 1048576, true}, {10, false}};
    for (const auto& c : cases) {
        wxFileName::Mkdir(dataFolder, 0700, wxPATH_MKDIR_FULL);
        // WriteFile replaces what the previous case left, so each case starts at exactly its own
        // size.
        WriteFile(LogPath(), std::string(c.size, 'x'));
        log.Open(true, dataFolder);
        wxLogMessage("first line after start");
        log.Close();
        const std::string text = LogText();
        const std::string tail = ": first line after start\n";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
        // Kept means the old bytes are still in front and the new line follows. An emptied file
        // holds just the 33 bytes of the new line, so for the large cases the size comparison
        // already fails.
        const bool kept = text.size() > c.size && text.compare(0, c.size, std::string(c.size, 'x')) == 0;
        EXPECT_EQ(kept, !c.emptied) << "size " << c.size;
    }
}

// While it runs, the log keeps within its size: past 1 MiB the file rolls
// over to log.txt.old (one old file at most) and goes on from empty; no
// line is lost or split at the turn.
TEST_F(AppLogTest, RollsOverToOneOldFileWhileItRuns)
{
    log.Open(true, dataFolder);
    const std::string filler(1000, 'y');
    const int count = 2500;  // about 2.5 MiB: two roll-overs
    for (int i = 0; i < count; ++i)
        wxLogMessage("line %d %s", i, filler);
    log.Close();
    const std::string current = LogText();
    const std::string old = ReadFile(LogPath() + ".old");
    // The margin of 1100 bytes leaves room for one whole line, the one that crosses the limit.
    EXPECT_LE(current.size(), size_t(AppLog::kMaxSize) + 1100);
    EXPECT_GT(old.size(), size_t(AppLog::kMaxSize));
    EXPECT_LE(old.size(), size_t(AppLog::kMaxSize) + 1100);
    // The two files hold the last lines in order, each one whole.
    std::istringstream lines(old + current);
    std::string line;
    // -1 means no line seen yet: the earliest lines are gone, so the first number found sets the
    // start and the rest must follow without a gap.
    int expected = -1;
    while (std::getline(lines, line)) {
        const size_t at = line.find(": line ");
        ASSERT_NE(at, std::string::npos) << line.substr(0, 80);
        // ": line " is 7 characters long, so the number starts at at + 7, and stoi stops at the
        // space after it.
        const int number = std::stoi(line.substr(at + 7));
        if (expected >= 0)
            EXPECT_EQ(number, expected);
        expected = number + 1;
        EXPECT_EQ(line.substr(line.size() - filler.size()), filler);
    }
    // The last line found must be number 2499, so the end of the run is not missing either.
    EXPECT_EQ(expected, count);
}

TEST_F(AppLogTest, SwitchingOnTwiceKeepsOneHandle)
{
    log.Open(true, dataFolder);
    // A second Open must not leave the first handle behind, which the file's contents alone would
    // not show.
    log.Open(true, dataFolder);
    EXPECT_EQ(OpenHandlesOn(LogPath()), 1);
    log.Open(false, dataFolder);
    EXPECT_EQ(OpenHandlesOn(LogPath()), 0);
    EXPECT_FALSE(log.IsFileOpen());
}

TEST_F(AppLogTest, SwitchingOffStopsWritingToTheFile)
{
    log.Open(true, dataFolder);
    wxLogMessage("while on");
    log.Open(false, dataFolder);
    wxLogMessage("while off");
    log.Close();
    const std::string text = LogText();
    EXPECT_NE(text.find("while on"), std::string::npos);
    EXPECT_EQ(text.find("while off"), std::string::npos);
}

TEST_F(AppLogTest, UnwritableFolderLeavesLogOnStandardError)
{
    TempDir blocker;
    // A regular file stands where a parent folder is needed, so creating the folder fails even for
    // root, whom permission bits would not stop.
    WriteFile(blocker / "file", "not a folder");
    log.Open(true, blocker / "file/Tarnel");
    EXPECT_FALSE(log.IsFileOpen());
    wxLogMessage("still logging");  // must not crash
}

TEST_F(AppLogTest, LinesFromOtherThreadsReachTheFileWhole)
{
    log.Open(true, dataFolder);
    std::thread workers[4];
    for (int t = 0; t < 4; ++t)
        workers[t] = std::thread([t] {
            for (int i = 0; i < 50; ++i)
                wxLogMessage("worker %d line %d", t, i);
        });
    // The toolkit buffers lines from other threads, so the workers must be done before the log is
    // closed and read.
    for (auto& w : workers)
        w.join();
    log.Close();
    const std::string text = LogText();
    // A line broken up or mixed with another does not match. Only the count, 4 times 50, is
    // checked, since the threads may interleave in any order.
    std::regex line("\\d\\d:\\d\\d:\\d\\d: worker \\d line \\d+\n");
    size_t lines = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        ++lines;
    EXPECT_EQ(lines, 200u);
}

TEST_F(AppLogTest, NonAsciiTextIsWrittenAsUtf8)
{
    log.Open(true, dataFolder);
    wxLogMessage("Display name for call id %s is %s", "7", wxString::FromUTF8("Jürgen Åström"));
    log.Close();
    // The expected UTF-8 bytes are spelled out, so the check compares what is in the file and not
    // a converted string.
    EXPECT_NE(LogText().find("is J\xc3\xbcrgen \xc3\x85str\xc3\xb6m\n"), std::string::npos) << LogText();
}

}  // namespace
