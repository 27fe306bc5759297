// What the library window's runtime reads from the program and decides on
// its own: the window file, the command channel's messages (over a real
// socket), the addresses it loads itself, the key it reports with.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "browser/channel_listener.h"
#include "browser/runtime_logic.h"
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
              "onunload='sized()' onresize='sized()' serverport='40123' clientversion='1.3.0.0' clientport='40124' >\n"
              "\t<browser id='tarnel' src='about:blank' type='content' flex='1' showcaret='false' autofind='false' />\n"
              "</window>\n");
    const auto window = browser::ReadWindowFile(file.utf8_string());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1024);
    EXPECT_EQ(window->height, 768);
    EXPECT_EQ(window->x, 128);
    EXPECT_EQ(window->y, -5);
    EXPECT_EQ(window->serverPort, 40123);
    EXPECT_EQ(window->clientPort, 40124);
    EXPECT_EQ(window->clientVersion, "1.3.0.0");
    EXPECT_EQ(browser::WindowFileFor("/d/TarnelBrowser/application.ini"), "/d/TarnelBrowser/chrome/content/main.xul");

    for (const char* broken : {"", "<window serverport='0' clientport='5'/>", "<window serverport='5'/>",
                               "<page serverport='5' clientport='6'/>", "<window serverport='x' clientport='6'/>"}) {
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

// One message per connection, whole however it is split; an oversized one
// is cut so it can never pass for a command.
TEST(BrowserRuntimeTest, TheListenerTakesOneMessagePerConnection)
{
    std::mutex lock;  // guards received
    std::condition_variable arrived;
    std::vector<std::string> received;
    browser::ChannelListener listener([&](const std::string& message) {
        std::lock_guard<std::mutex> hold(lock);
        received.push_back(message);
        arrived.notify_all();
    });
    int port = 0;
    for (port = 41000; port < 41100 && !listener.Start(port); ++port) {
    }
    ASSERT_LT(port, 41100);

    auto send = [port](const std::vector<std::string>& parts) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (const std::string& part : parts) {
            ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
            ::usleep(20000);
        }
        ::close(fd);
    };
    send({"{'t':'ou', 's':{'u':'http://127.0.0.1:1/", "local/a', 't':'URL'}}"});
    send({std::string(100000, 'x')});
    send({"{'t':'qa'}"});
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(arrived.wait_for(hold, std::chrono::seconds(10), [&] { return received.size() == 3; }));
    EXPECT_EQ(received[0], "{'t':'ou', 's':{'u':'http://127.0.0.1:1/local/a', 't':'URL'}}");
    EXPECT_EQ(received[1].size(), browser::ChannelListener::kMaxMessage);
    EXPECT_EQ(received[2], "{'t':'qa'}");
}
