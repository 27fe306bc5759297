// Where the launcher finds the front end's runtime and when it counts a
// proxy as standing between the runtime and the local web API.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "platform/front_end_runtime.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

void MakeFile(const wxString& path, mode_t mode)
{
    WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.fn_str(), mode);
}

// Sets the variables of a case and puts the old values back at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            wxString old;
            m_saved.push_back({name, wxGetEnv(name, &old), old});
            if (value)
                wxSetEnv(name, value);
            else
                wxUnsetEnv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& s : m_saved)
            s.had ? wxSetEnv(s.name, s.value) : wxUnsetEnv(s.name);
    }

private:
    struct Saved {
        const char* name;
        bool had;
        wxString value;
    };
    std::vector<Saved> m_saved;
};

}  // namespace

TEST(FrontEndRuntimeTest, PrefersOurOwnRuntimeThenXulrunnerThenFirefox)
{
    TempDir program, first, second;
    const wxString path = first.Path() + ":" + second.Path();
    EXPECT_EQ(platform::FindFrontEndRuntime(program.Path(), path), "");

    MakeFile(second / "firefox", 0755);
    EXPECT_EQ(platform::FindFrontEndRuntime(program.Path(), path), second / "firefox");
    MakeFile(first / "firefox", 0644);  // not executable: passed over
    EXPECT_EQ(platform::FindFrontEndRuntime(program.Path(), path), second / "firefox");
    MakeFile(second / "xulrunner", 0755);
    EXPECT_EQ(platform::FindFrontEndRuntime(program.Path(), path), second / "xulrunner");
    MakeFile(program / "tarnel-browser", 0755);
    EXPECT_EQ(platform::FindFrontEndRuntime(program.Path(), path), program / "tarnel-browser");

    // The environment's choice wins; one that is not a program is none.
    {
        ScopedEnvironment chosen{{"TARNEL_BROWSER", (second / "firefox").utf8_str()}};
        EXPECT_EQ(platform::FindFrontEndRuntime(), second / "firefox");
    }
    ScopedEnvironment missing{{"TARNEL_BROWSER", (second / "missing").utf8_str()}};
    EXPECT_EQ(platform::FindFrontEndRuntime(), "");
}

TEST(FrontEndRuntimeTest, AProxyCountsUnlessItExemptsTheLoopbackAddress)
{
    const struct {
        const char *httpProxy, *upperProxy, *noProxy, *upperNoProxy;
        bool enabled;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {"", "", nullptr, nullptr, false},
        {"http://proxy:3128", nullptr, nullptr, nullptr, true},
        {nullptr, "http://proxy:3128", nullptr, nullptr, true},
        {"http://proxy:3128", nullptr, "example.com,10.0.0.0/8", nullptr, true},
        {"http://proxy:3128", nullptr, "example.com, 127.0.0.1", nullptr, false},
        {"http://proxy:3128", nullptr, "localhost", nullptr, false},
        {"http://proxy:3128", nullptr, "*", nullptr, false},
        {"http://proxy:3128", nullptr, "127.0.0.0/8", nullptr, false},
        {"http://proxy:3128", nullptr, "127.0.0.2/32", nullptr, true},
        {"http://proxy:3128", nullptr, nullptr, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env{{"http_proxy", c.httpProxy},
                              {"HTTP_PROXY", c.upperProxy},
                              {"no_proxy", c.noProxy},
                              {"NO_PROXY", c.upperNoProxy}};
        EXPECT_EQ(platform::ProxyEnabled(), c.enabled)
            << (c.httpProxy ? c.httpProxy : "-") << " no_proxy " << (c.noProxy ? c.noProxy : "-");
    }
}
