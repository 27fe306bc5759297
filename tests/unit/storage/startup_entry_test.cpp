// Start at login: the autostart entry is one the desktop accepts and starts
// exactly this program, and it follows the run_at_startup setting.
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <wx/utils.h>

#include "storage/startup_entry.h"
#include "storage_fixture.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the child
// gets the test's environment.
extern char** environ;

using storagetest::StorageTest;
using storagetest::ThisProgram;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Runs the desktop-entry reader; its exit status, and what it printed in out.
int CheckEntry(const char* mode, const wxString& entry, std::string* out = nullptr)
{
    wxString source;
    wxGetEnv("TARNEL_SOURCE_DIR", &source);
    const std::string script = (source + "/tests/unit/storage/desktop_entry_check.py").utf8_string();
    const std::string entryPath = entry.utf8_string();
    const std::string outPath = entryPath + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the file as descriptor 1 in the child, so its standard output lands there while the
    // test's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so the interpreter is given by its full path; the closing
    // nullptr ends the argument list.
    const char* argv[] = {"/usr/bin/python3", script.c_str(), mode, entryPath.c_str(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (out)
        *out = ReadFile(wxString::FromUTF8(outPath));
    // If the spawn failed, status is still -1, whose low seven bits are all set. WIFEXITED is then
    // false and the result is -1, the same as for a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForFile(const wxString& path)
{
    // The steady clock is not moved by changes to the system time, so the limit stays ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wxFileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(LoginEntry, TheDesktopStartsExactlyTheProgramWhateverItsPathHolds)
{
    // Gio looks the program up before it turns "%%" into "%", so it cannot
    // start one with a percent sign in its path; its Exec still reads right.
    const std::pair<const char*, bool> folders[] = {
        {"plain", true},
        {"My Programs", true},
        {"it's \"quoted\"", true},
        {"cost $HOME `date` \\ back", true},
        {"tab\there;&|<>*?#()~", true},
        {"100% sure", false},
    };
    TempDir dir;
    for (const auto& [folder, launchable] : folders) {
        SCOPED_TRACE(folder);
        const wxString programDir = dir / wxString::FromUTF8(folder);
        ASSERT_TRUE(wxMkdir(programDir, 0700));
        const wxString program = programDir + "/tarnel";
        const wxString marker = dir / "started";
        // Removed in each round, or the marker of the folder before would satisfy the wait.
        wxRemoveFile(marker);
        // The program writes the path it was started by to a temporary name and then renames it. A
        // rename within one folder happens in one step, so WaitForFile cannot find a marker that
        // is only half written.
        WriteFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.utf8_string() + ".tmp'\n"
                           "mv '" + marker.utf8_string() + ".tmp' '" + marker.utf8_string() + "'\n");
        chmod(program.fn_str(), 0700);
        const wxString entry = dir / "Tarnel.desktop";
        WriteFile(entry, startup::LoginEntryText(program).utf8_string());

        std::string argv;
        ASSERT_EQ(CheckEntry("argv", entry, &argv), 0);
        // The path and one newline, nothing more: a path split at a space or an extra argument
        // would show here.
        EXPECT_EQ(argv, program.utf8_string() + "\n");
        if (!launchable)
            continue;
        ASSERT_EQ(CheckEntry("launch", entry), 0);
        ASSERT_TRUE(WaitForFile(marker));
        EXPECT_EQ(ReadFile(marker), program.utf8_string());
    }
}

TEST_F(StorageTest, TheEntryFollowsTheSettingAndIsReappliedAtEveryLoad)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(wxFileExists(AutostartEntry()));

    ASSERT_EQ(db->SetGeneralSettings(true, false, true, false, false), 0);
    ASSERT_TRUE(wxFileExists(AutostartEntry()));
    const std::string text = ReadFile(AutostartEntry());
    // rfind with position 0 looks only at the start of the text, so the group header has to come
    // first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    // The newline on both sides makes each a whole line, not part of a longer one.
    for (const char* line : {"\nType=Application\n", "\nName=Tarnel\n", "\nX-GNOME-Autostart-enabled=true\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    std::string argv;
    ASSERT_EQ(CheckEntry("argv", AutostartEntry(), &argv), 0);
    EXPECT_EQ(argv, ThisProgram().utf8_string() + "\n");

    // Only the third argument differs from the call above, so it is the one that decides about the
    // login entry.
    ASSERT_EQ(db->SetGeneralSettings(true, false, false, false, false), 0);
    EXPECT_FALSE(wxFileExists(AutostartEntry()));

    // Every load writes or removes the entry by what the row says.
    Sql().Exec("UPDATE settings SET run_at_startup=1");
    // The row was changed directly, so only the load can bring the entry into line with it.
    ASSERT_EQ(QMXSettings::Get()->Load(), 0);
    EXPECT_TRUE(wxFileExists(AutostartEntry()));
    Sql().Exec("UPDATE settings SET run_at_startup=0");
    ASSERT_EQ(QMXSettings::Get()->Load(), 0);
    EXPECT_FALSE(wxFileExists(AutostartEntry()));
}

// Adding fails without a place to write to, but removing succeeds, since there is no entry left to
// take away.
TEST(LoginEntry, WithoutAnyConfigFolderNothingIsWritten)
{
    testsupport::TempHome home;
    wxUnsetEnv("XDG_CONFIG_HOME");
    wxUnsetEnv("HOME");
    EXPECT_EQ(startup::LoginEntryPath(), "");
    EXPECT_FALSE(startup::AddLoginEntry());
    EXPECT_TRUE(startup::RemoveLoginEntry());
}

}  // namespace
