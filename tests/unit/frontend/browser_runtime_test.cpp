// What the library window's runtime reads from the program and decides on
// its own: the window file, the command channel's messages (over a real
// socket), the addresses it loads itself, the key it reports with.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "browser/channel_listener.h"
#include "browser/runtime_logic.h"
#include "platform/local_channel.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(BrowserRuntimeTest, ReadsTheWindowFileTheProgramWrites)
{
    TempDir package;
    const wxString file = package / "main.xul";
    WriteFile(file,
              "<?xml version='1.0' encoding='UTF-8'?>\n"
              "<?xml-stylesheet href='chrome://global/skin/' type='text/css'?>\n"
              "<window id='main' title='Tarnel Browser' width='1024' height='768' sizemode='normal' "
              "screenX='128' screenY='-5' windowtype='Tarnel' "
              "xmlns='http://www.mozilla.org/keymaster/gatekeeper/there.is.only.xul' onload='loaded()' "
              "onunload='sized()' onresize='sized()' channel='/run/user/1000/it&apos;s &amp; Tarnel/browser' "
              "clientversion='1.3.0.0' clientport='40124' >\n"
              "\t<browser id='tarnel' src='about:blank' type='content' flex='1' showcaret='false' autofind='false' />\n"
              "</window>\n");
    const auto window = browser::ReadWindowFile(file.utf8_string());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1024);
    EXPECT_EQ(window->height, 768);
    EXPECT_EQ(window->x, 128);
    EXPECT_EQ(window->y, -5);
    EXPECT_EQ(window->channel, "/run/user/1000/it's & Tarnel/browser");
    EXPECT_EQ(window->clientPort, 40124);
    EXPECT_EQ(window->clientVersion, "1.3.0.0");
    EXPECT_EQ(browser::WindowFileFor("/d/TarnelBrowser/application.ini"), "/d/TarnelBrowser/chrome/content/main.xul");

    for (const char* broken : {"", "<window channel='' clientport='5'/>", "<window channel='/c'/>",
                               "<page channel='/c' clientport='6'/>", "<window channel='c' clientport='6'/>",
                               "<window serverport='5' clientport='6'/>"}) {
        WriteFile(file, broken);
        EXPECT_FALSE(browser::ReadWindowFile(file.utf8_string())) << broken;
    }
}

TEST(BrowserRuntimeTest, KnowsTheTwoMessagesAndWhereAddressesGo)
{
    const struct {
        std::string text;
        browser::ChannelMessage::Kind kind;
        std::string url;
    } messages[] = {
        {"{'t':'qa'}", browser::ChannelMessage::kQuit, ""},
        {"{'t':'ou', 's':{'u':'http://127.0.0.1:5/local/records.php?v=1#k=ab', 't':'URL'}}",
         browser::ChannelMessage::kOpenUrl, "http://127.0.0.1:5/local/records.php?v=1#k=ab"},
        {"{'t':'ou', 's':{'u':'', 't':'URL'}}", browser::ChannelMessage::kOpenUrl, ""},
        {"{'t':'qa'} ", browser::ChannelMessage::kUnknown, ""},
        {"{'t':'ou', 's':{'u':'x'}}", browser::ChannelMessage::kUnknown, ""},
        {"{'t':'ou', 't':'URL'}}", browser::ChannelMessage::kUnknown, ""},
        {"", browser::ChannelMessage::kUnknown, ""},
    };
    for (const auto& m : messages) {
        const browser::ChannelMessage parsed = browser::ParseChannelMessage(m.text);
        EXPECT_EQ(parsed.kind, m.kind) << m.text;
        EXPECT_EQ(parsed.url, m.url) << m.text;
    }

    const struct {
        const char* url;
        bool inWindow, desktop;
    } addresses[] = {
        {"http://127.0.0.1:4000/local/records.php", true, true},
        {"http://127.0.0.1:4000/", true, true},
        {"http://127.0.0.1:40001/local/records.php", false, true},
        {"http://127.0.0.1:400/x", false, true},
        {"http://127.0.0.1:4000@evil.example/", false, true},
        {"http://localhost:4000/local/records.php", false, true},
        {"https://www.example.com/blog", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
    };
    for (const auto& a : addresses) {
        EXPECT_EQ(browser::LoadsInWindow(a.url, 4000), a.inWindow) << a.url;
        EXPECT_EQ(browser::OpensInDesktopBrowser(a.url), a.desktop) << a.url;
    }

    EXPECT_EQ(browser::AccessKeyOf("http://127.0.0.1:1/local/r.php?v=1#k=0f9a"), "0f9a");
    EXPECT_EQ(browser::AccessKeyOf("http://127.0.0.1:1/local/r.php?k=0f9a"), "");
    EXPECT_EQ(browser::AccessKeyOf("http://127.0.0.1:1/local/r.php#k=0f9a&x=1"), "0f9a");
    EXPECT_EQ(browser::AccessKeyOf("http://127.0.0.1:1/local/r.php#k=0f9a');"), "");
}

// A listener and what it received, for the channel's tests.
struct ListenerRecord {
    std::mutex lock;  // guards received
    std::condition_variable arrived;
    std::vector<std::string> received;

    std::function<void(const std::string&)> Taker()
    {
        return [this](const std::string& message) {
            std::lock_guard<std::mutex> hold(lock);
            received.push_back(message);
            arrived.notify_all();
        };
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(10), [&] { return received.size() >= count; });
    }
};

// Sends the parts on one connection to the socket at path, a moment apart.
void SendParts(const std::string& path, const std::vector<std::string>& parts)
{
    const int fd = platform::ConnectLocal(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const std::string& part : parts) {
        ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
        ::usleep(20000);
    }
    ::close(fd);
}

// One message per connection, whole however it is split; an oversized one
// is cut so it can never pass for a command. A socket file left by an
// earlier runtime is replaced.
TEST(BrowserRuntimeTest, TheListenerTakesOneMessagePerConnection)
{
    TempDir folder;
    const std::string path = (folder / "browser").utf8_string();
    { browser::ChannelListener earlier([](const std::string&) {}); ASSERT_TRUE(earlier.Start(path)); }
    ListenerRecord record;
    browser::ChannelListener listener(record.Taker());
    ASSERT_TRUE(listener.Start(path)) << std::strerror(errno);

    SendParts(path, {"{'t':'ou', 's':{'u':'http://127.0.0.1:1/", "local/a', 't':'URL'}}"});
    SendParts(path, {std::string(100000, 'x')});
    SendParts(path, {"{'t':'qa'}"});
    ASSERT_TRUE(record.WaitFor(3));
    std::lock_guard<std::mutex> hold(record.lock);
    EXPECT_EQ(record.received[0], "{'t':'ou', 's':{'u':'http://127.0.0.1:1/local/a', 't':'URL'}}");
    EXPECT_EQ(record.received[1].size(), browser::ChannelListener::kMaxMessage);
    EXPECT_EQ(record.received[2], "{'t':'qa'}");
}

// A process of another user that reaches the socket (here: one in a folder
// open to all) is closed unread; the user's own message still arrives.
TEST(BrowserRuntimeTest, TheListenerRefusesAPeerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TempDir folder;
    ASSERT_EQ(::chmod(folder.Path().fn_str(), 0777), 0);
    const std::string path = (folder / "browser").utf8_string();
    ListenerRecord record;
    browser::ChannelListener listener(record.Taker());
    ASSERT_TRUE(listener.Start(path));
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The user nobody; only system calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Connected is what counts: the listener may close before the send.
        const int fd = platform::ConnectLocal(path);
        const char message[] = "{'t':'qa'}";
        if (fd >= 0)
            (void)::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user did not reach the socket";

    SendParts(path, {"{'t':'ou', 's':{'u':'http://127.0.0.1:1/local/mine', 't':'URL'}}"});
    // The other user's connection came first: had it been read, its
    // message would be the first one.
    ASSERT_TRUE(record.WaitFor(1));
    std::lock_guard<std::mutex> hold(record.lock);
    EXPECT_EQ(record.received, std::vector<std::string>{"{'t':'ou', 's':{'u':'http://127.0.0.1:1/local/mine', 't':'URL'}}"});
}
