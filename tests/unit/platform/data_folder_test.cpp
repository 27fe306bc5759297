#include <sys/stat.h>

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
    wxUnsetEnv("XDG_DATA_HOME");
    wxUnsetEnv("HOME");
    EXPECT_EQ(platform::DataFolder(), "");
}

TEST(DocumentsFolder, ReadsUserDirsOrDefaults)
{
    TempHome home;
    EXPECT_EQ(platform::DocumentsFolder(), home.Path() + "/Documents");
    wxMkdir(home.Path() + "/.config");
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
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
}

TEST(RuntimeFolder, RefusesAFolderOthersCanEnter)
{
    TempHome home;
    const wxString folder = platform::RuntimeFolder();
    EXPECT_EQ(folder, home.Path() + "/run/Tarnel");
    chmod(folder.fn_str(), 0755);
    EXPECT_EQ(platform::RuntimeFolder(), "");
}

}  // namespace
