/*
 * Checks where appcmd::Post delivers commands and which instance topics map to a command. Two
 * CommandReceivers are installed as the application and toolbar targets; they store an event as it
 * is queued, so no event loop has to run before a test looks at the result.
 */
#include <thread>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app/instance_link.h"
#include "support/command_receiver.h"

namespace {

class AppCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appcmd::SetApplicationTarget(&application);
        appcmd::SetToolbarTarget(&toolbar);
    }
    void TearDown() override
    {
        // The targets are cleared while both receivers still exist, so appcmd is not left pointing
        // at destroyed members.
        appcmd::SetApplicationTarget(nullptr);
        appcmd::SetToolbarTarget(nullptr);
    }
    CommandReceiver application;
    CommandReceiver toolbar;
};

TEST_F(AppCommandsTest, ToolbarEventsGoToTheToolbarAndTheRestToTheApplication)
{
    appcmd::Post(CMD_RECORDING_PAUSED, wxString(), 87);
    appcmd::Post(CMD_SHOW_MESSAGE, "Recording finished.");
    appcmd::Post(CMD_TOOLBAR_STATUS, "Ready to record.");
    appcmd::Post(CMD_STOP_RECORDING);

    // Drain returns a copy and leaves the list as it was. Order is checked within each receiver;
    // the two lists say nothing about order between them.
    const auto& app = application.Drain();
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].type, CMD_SHOW_MESSAGE);
    EXPECT_EQ(app[0].text, "Recording finished.");
    EXPECT_EQ(app[1].type, CMD_STOP_RECORDING);
    const auto& bar = toolbar.Drain();
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(bar[0].type, CMD_RECORDING_PAUSED);
    EXPECT_EQ(bar[0].value, 87);
    EXPECT_EQ(bar[1].text, "Ready to record.");
}

TEST_F(AppCommandsTest, CommandsFromWorkersArriveInPostingOrder)
{
    std::thread worker([] {
        for (int i = 0; i < 500; ++i)
            appcmd::Post(CMD_SKYPE_NOTIFICATION, wxString::Format("CALL %d DURATION 1", i));
    });
    // Joining first guarantees that all 500 posts are finished before the list is copied.
    worker.join();
    const auto& received = application.Drain();
    ASSERT_EQ(received.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(received[i].text, wxString::Format("CALL %d DURATION 1", i));
}

TEST_F(AppCommandsTest, CommandsWithoutReceiverAreDropped)
{
    appcmd::SetToolbarTarget(nullptr);
    appcmd::Post(CMD_RECORDING_STARTED);
    // The application is still attached, so its empty list shows that a toolbar command is not
    // diverted there.
    EXPECT_TRUE(toolbar.Drain().empty());
    EXPECT_TRUE(application.Drain().empty());
}

TEST(InstanceTopics, OnlyExactFocusAndExitDoAnything)
{
    // wxEVT_NULL stands for no command: other capitals, a trailing space or an empty topic must
    // not match.
    const struct {
        const char* topic;
        wxEventType command;
    } cases[] = {
        {"focus", CMD_FOCUS}, {"exit", CMD_EXIT}, {"Exit", wxEVT_NULL},
        {"FOCUS", wxEVT_NULL}, {"exit ", wxEVT_NULL}, {"", wxEVT_NULL}, {"--help", wxEVT_NULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceTopicCommand(c.topic), c.command) << c.topic;
}

}  // namespace
