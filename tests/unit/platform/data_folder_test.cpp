/*
 * Checks how the program's folders are found from the environment and what permissions they get.
 * Nearly everything runs inside a TempHome, so the expected paths are built from its path and the
 * answers must follow changes to variables and files made between two calls in one process. The
 * private and runtime folder tests then read the mode back from the file system instead of relying
 * on the returned value.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "platform/data_folder.h"
#include "platform/private_folder.h"
#include "support/test_support.h"

using testsupport::TempHome;
using testsupport::WriteFile;

namespace {

TEST(DataFolder, FollowsXdgDataHomeThenHome)
{
    TempHome home;
    EXPECT_EQ(platform::DataFolder(), home.Path() + "/.local/share/Tarnel");
    wxSetEnv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(platform::DataFolder(), "/srv/data/Tarnel");
    wxSetEnv("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    EXPECT_EQ(platform::DataFolder(), home.Path() + "/.local/share/Tarnel");
    // With both variables gone no base is left, and the answer must be empty rather than a path
    // such as "/.local/share/Tarnel".
    wxUnsetEnv("XDG_DATA_HOME");
    wxUnsetEnv("HOME");
    EXPECT_EQ(platform::DataFolder(), "");
}

TEST(DocumentsFolder, ReadsUserDirsOrDefaults)
{
    TempHome home;
    EXPECT_EQ(platform::DocumentsFolder(), home.Path() + "/Documents");
    wxMkdir(home.Path() + "/.config");
    // The lookup has to pass over the comment and the desktop entry, then replace $HOME:
    // "$HOME/Dokumente" becomes the temporary home plus "/Dokumente".
    WriteFile(home.Path() + "/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::DocumentsFolder(), home.Path() + "/Dokumente");
}

TEST(PrivateFolder, NewFoldersAndParentsAreUserOnly)
{
    TempHome home;
    const wxString deep = home.Path() + "/a/b/c";
    ASSERT_TRUE(platform::MakePrivateFolder(deep));
    for (const wxString& path : {home.Path() + "/a", home.Path() + "/a/b", deep}) {
        struct stat st;
        ASSERT_EQ(stat(path.fn_str(), &st), 0);
        // The mask drops the file type bits, so a folder's 040700 compares as 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
}

TEST(RuntimeFolder, IsAPrivateFolderOfThisUser)
{
    struct Case {
        const char* name;
        std::function<void(const wxString& folder)> prepare;
        bool usable;
    };
    const Case cases[] = {
        {"missing: created", [](const wxString&) {}, true},
        {"ours but open to others: made private", [](const wxString& f) { wxMkdir(f, 0755); }, true},
        {"ours and private", [](const wxString& f) { wxMkdir(f, 0700); }, true},
        {"a link to a folder: refused",
         [](const wxString& f) {
             // The target is itself a private folder, so the link alone is the reason for the
             // refusal.
             wxMkdir(f + ".real", 0700);
             symlink((f + ".real").fn_str(), f.fn_str());
         },
         false},
        {"a file: refused", [](const wxString& f) { WriteFile(f, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const wxString expected = home.Path() + "/run/Tarnel";
        c.prepare(expected);
        wxString problem;
        const wxString folder = platform::RuntimeFolder(true, &problem);
        if (!c.usable) {
            EXPECT_EQ(folder, "");
            EXPECT_TRUE(problem.StartsWith(expected + ": ")) << problem;
            continue;
        }
        EXPECT_EQ(folder, expected);
        struct stat st;
        // lstat looks at the entry itself; stat would follow a link and report its target as a
        // folder.
        ASSERT_EQ(lstat(folder.fn_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(RuntimeFolder, OnlyLooksWhenAskedNotToCreate)
{
    TempHome home;
    // This must come before the creating call, which would leave a folder to find.
    EXPECT_EQ(platform::RuntimeFolder(false), "");
    EXPECT_FALSE(wxDirExists(home.Path() + "/run/Tarnel"));
    EXPECT_EQ(platform::RuntimeFolder(true), home.Path() + "/run/Tarnel");
    EXPECT_EQ(platform::RuntimeFolder(false), home.Path() + "/run/Tarnel");
}

}  // namespace
