// "/config": each action's reply as sent and the settings afterwards.
#include <wx/filefn.h>

#include "storage/settings.h"
#include "webapi/handlers.h"
#include "web_api_fixture.h"

using webtest::WebApiTest;

namespace {

std::string Utf8(const wxString& text)
{
    // The buffer that utf8_str() returns lives only to the end of this statement, so its bytes are
    // copied into the returned string.
    return std::string(text.utf8_str());
}

}  // namespace

TEST_F(WebApiTest, ConfigActionsAnswerAndChangeTheSettings)
{
    // Builds the expected reply from the settings as the library gives them when it is called, so
    // it must be called after the request. The status stands in quotes here, as in 'e':'0'.
    auto settingsReply = [&] {
        wxString object;
        const int status = db->GetSettingsObject(object);
        return "f({'e':'" + std::to_string(status) + "', 's':" + Utf8(object) + "});";
    };
    QMXSettings* settings = QMXSettings::Get();
    // The rows run in order against one server, and some rely on what an earlier one stored. The
    // 4,096-character list is refused as a whole: its ra=0 is dropped too, so the flag and the
    // names from the row before it must still be there. One character fewer, 4,095, is accepted,
    // and then ra=0 takes effect as well.
    const struct {
        std::string query;
        std::function<std::string()> reply;
        std::function<bool()> after;
    } cases[] = {
        {"a=sg&ar=5&dn=0&rs=0&st=1&ls=1", settingsReply,
         [&] { return settings->GetAutoRecord() && !settings->GetDisableNotifications() && settings->GetLoggingStatus(); }},
        {"a=su&au=1&dl=0&ai=0", settingsReply,
         [&] { return settings->GetAutoUpdate() && !settings->GetAutoDownload() && !settings->GetAutoInstall(); }},
        {"a=sr&rf=1&mm=0&sr=22050&br=64", settingsReply,
         [&] { return settings->GetRecordFileFormat() == 1 && settings->GetMp3Bitrate() == 64; }},
        {"a=sad&rt=3&tf=2", settingsReply, [&] { return settings->GetRecThreshold() == 3 && settings->GetTimeFormat() == 2; }},
        {"a=sap&ra=1&an=Zoom%0A%3Cb%3ETeams", settingsReply,
         [&] { return settings->GetRecordApplications() && settings->GetRecordApplicationNames() == "Zoom\n<b>Teams"; }},
        // A list longer than the program keeps is refused, not stored cut.
        {"a=sap&ra=0&an=" + std::string(4096, 'z'), [] { return std::string("f(") + webapi::kGeneralError + ");"; },
         [&] { return settings->GetRecordApplications() && settings->GetRecordApplicationNames() == "Zoom\n<b>Teams"; }},
        {"a=sap&ra=0&an=" + std::string(4095, 'z'), settingsReply,
         [&] { return !settings->GetRecordApplications() && settings->GetRecordApplicationNames().length() == 4095; }},
        {"a=da", settingsReply, [&] { return !settings->GetAssociatedStatus() && settings->GetUsername().empty(); }},
        {"a=sa&un=x@y.z&pw=abc", [] { return std::string("f({'e':-1, 's':''});"); },
         [&] { return !settings->GetAssociatedStatus(); }},
        {"a=gg",
         [&] {
             wxString object;
             const int status = db->GetGeneralSettingsObject(object);
             return "f({'e':'" + std::to_string(status) + "', 's':" + Utf8(object) + "});";
         },
         [] { return true; }},
        {"a=l",
         [&] {
             // This action builds on the same settings object, but its status is a bare number,
             // 'e':0 rather than 'e':'0', and the version and nr come before the object.
             wxString object;
             const int status = db->GetSettingsObject(object);
             return "f({'e':" + std::to_string(status) + ", 'v':'1.3.0.0', 'nr':0, 's':" + Utf8(object) + "});";
         },
         [] { return true; }},
        {"a=ol", [&] { return "f({'e':-1, 's':'Log file not found at \\'" + Utf8(home.Path()) + "/it\\'s a log.txt\\''});"; },
         [] { return true; }},
        {"a=of", [&] { return "f({'e':0, 's':'Opened folder at \\'" + Utf8(folder) + "\\'.'});"; }, [] { return true; }},
        {"a=cu", [] { return std::string("f({'e':'0', 's':'Current version 1.3.0.0 is the latest'});"); },
         [] { return true; }},
    };
    for (const auto& c : cases) {
        const webtest::HttpReply reply = Get("/config", "cb=f&" + c.query);
        // The expected text is made only now, after the request was answered, so that it holds the
        // changed settings.
        EXPECT_EQ(reply.body, c.reply()) << c.query;
        EXPECT_TRUE(c.after()) << c.query;
        EXPECT_EQ(reply.body.find("'pw':'0"), std::string::npos) << "no password digest in " << c.query;
    }

    // The log file there: opened, its path in the reply.
    testsupport::WriteFile(logFile, "log");
    // The same action failed in the table above, when the file did not exist yet. The apostrophe
    // in the file's name arrives as \', as do the quotes around the path, since the whole message
    // is a single-quoted script string.
    EXPECT_EQ(Get("/config", "cb=f&a=ol").body, "f({'e':0, 's':'Opened log file \\'" + Utf8(home.Path()) + "/it\\'s a log.txt\\'.'});");
    {
        std::lock_guard<std::mutex> lock(openedLock);
        // The whole list is compared: the folder from a=of, then the log file from the request
        // just made. The earlier a=ol, which found no file, must have added nothing.
        EXPECT_EQ(opened, (std::vector<wxString>{folder, logFile}));
    }

    // The update check's answers.
    const struct {
        int status;
        std::string reply;
    } updates[] = {
        {1, "f({'e':'1', 's':'A new version \\'1.4.0.0\\' is available. <a href=\\'http://service.test/blog/1.4\\' "
            "target=\\'_blank\\'>Read more</a> about the changes.'});"},
        {-2, "f({'e':'-2', 's':'Could not connect to server. Please check your firewall settings and try again.'});"},
        {-1, "f({'e':'-1', 's':'An error occurred. Please contact support with the log file.'});"},
    };
    for (const auto& u : updates) {
        // The status has to be set before the request, since the reply is built from it: 1 gives
        // 'e':'1' and the text about a new version.
        updateStatus = u.status;
        EXPECT_EQ(Get("/config", "cb=f&a=cu").body, u.reply) << u.status;
    }

    // The front end's window: a status line, no body, the geometry stored.
    const webtest::HttpReply geometry = Get("/config", "cb=f&a=bws&w=800&h=600&x=10&y=-20");
    EXPECT_EQ(geometry.status, 200);
    // An empty body under a 200 status is still a reply, unlike the unknown action below, which
    // must get no bytes.
    EXPECT_EQ(geometry.body, "");
    EXPECT_EQ(settings->GetBrowserWidth(), 800);
    // A window can lie above or left of the main screen, so the minus sign has to survive the
    // parsing.
    EXPECT_EQ(settings->GetBrowserScreenY(), -20);

    // Unknown actions get nothing.
    EXPECT_TRUE(Get("/config", "cb=f&a=zz").Empty());
}
