/*
 * Checks QMXSocket over real loopback TCP, both as a listener and as a client. A listener goes
 * through Initialize, which reports its port, then WaitForConnect, then Receive; a client calls
 * Initialize and then Connect. Accepting happens on another thread, so tests wait for IsConnected
 * before they use the listener's data connection. The fixture captures the log and the commands
 * sent to the application, which lets a test check that an event is reported, or that it stays
 * quiet.
 */
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "recording/qmx_socket.h"
#include "recording/recording_engine.h"
#include "recording_test_util.h"
#include "support/command_receiver.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::TempDir;
using rectest::CountLines;
using rectest::WrittenLines;

namespace {

// The state of the TCP socket bound to 127.0.0.1:port in the kernel's table
// ("0A" is listening), or empty when there is none.
std::string LoopbackSocketState(unsigned short port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // Only the first four columns matter. The table's heading line is parsed too, but its
        // second word can't equal an address.
        fields >> slot >> local >> remote >> state;
        // The first match wins. An accepted connection has the same local address as its listener,
        // so ask before a peer connects.
        if (local == wanted)
            return state;
    }
    return std::string();
}

size_t CountCommands(CommandReceiver& receiver, wxEventType type)
{
    size_t n = 0;
    // The comparison adds 1 for a command of the wanted type and 0 for others.
    for (const auto& c : receiver.Drain())
        n += c.type == type;
    return n;
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { appcmd::SetApplicationTarget(&application); }
    // Runs before the fixture's members are destroyed, so the global target doesn't outlive the
    // receiver it points to.
    void TearDown() override { appcmd::SetApplicationTarget(nullptr); }
    CapturedLog log;
    CommandReceiver application;
};

TEST_F(SocketTest, EachListeningSocketGetsItsOwnLoopbackPort)
{
    QMXSocket first, second;
    unsigned short firstPort = 0, secondPort = 0;
    ASSERT_EQ(first.Initialize(firstPort, true), 0);
    ASSERT_EQ(second.Initialize(secondPort, true), 0);
    EXPECT_NE(firstPort, 0);
    EXPECT_NE(secondPort, 0);
    // Both sockets are still open here, so the system can't hand out one port twice.
    EXPECT_NE(firstPort, secondPort);
    EXPECT_EQ(LoopbackSocketState(firstPort), "0A");
    EXPECT_EQ(LoopbackSocketState(secondPort), "0A");
    EXPECT_EQ(first.GetByteCount(), 0u);
    EXPECT_FALSE(first.IsConnected());
}

// A peer's orderly close and a reset both read as the end of the stream,
// after the bytes that arrived before an orderly close.
TEST_F(SocketTest, EndOfStreamAndResetBothReceiveZero)
{
    const struct {
        const char* name;
        bool reset;
        std::string sent;
    } cases[] = {{"close", false, "abc"}, {"reset", true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMXSocket socket;
        unsigned short port = 0;
        ASSERT_EQ(socket.Initialize(port, true), 0);
        ASSERT_EQ(socket.WaitForConnect(), 0);
        rectest::LoopbackPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        // The peer's connect can succeed while the connection is still queued in the kernel,
        // before the accept thread has taken it.
        ASSERT_TRUE(rectest::WaitUntil([&] { return socket.IsConnected(); }));
        ASSERT_TRUE(peer.SendAll(rectest::Bytes(c.sent.begin(), c.sent.end())));
        if (c.reset)
            peer.Reset();
        else
            peer.Close();
        std::string received;
        char buffer[16];
        int n;
        while ((n = socket.Receive(buffer, sizeof buffer)) > 0)
            received.append(buffer, size_t(n));
        // A negative result would end the loop as well, so this tells an end of stream from an
        // error.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(received, c.sent);
        EXPECT_EQ(socket.GetByteCount(), c.sent.size());
        EXPECT_EQ(socket.Close(true), 0);
    }
    EXPECT_EQ(CountLines(log, "recv failed"), 0u);
}

// Skype never connects: ending the recording closes (or deletes) both
// sockets, which ends both accept threads with "accept failed" and a stop
// command each, for the recording the sockets were made for.
TEST_F(SocketTest, ClosingAnUnconnectedPairEndsBothAcceptThreads)
{
    TempDir dir;
    rectest::SoundConfig sound(dir / "alsa.conf");
    for (const bool deleteSockets : {false, true}) {
        SCOPED_TRACE(deleteSockets ? "deleted" : "closed");
        const size_t stopsBefore = CountCommands(application, CMD_STOP_RECORDING);
        // The log lives as long as the fixture, so the second pass must subtract the lines of the
        // first.
        const size_t failedBefore = CountLines(log, "accept failed");
        RecordingEngine engine;
        // An arbitrary id that must come back as the value of both stop commands.
        engine.SetRecordingId(7);
        unsigned short inPort = 0, outPort = 0;
        ASSERT_EQ(engine.InitializeSockets(inPort, outPort), 0);
        EXPECT_NE(inPort, outPort);
        ASSERT_EQ(engine.WaitForConnect(AudioSettings{1, wxString()}), 0);
        // The flags are read only on the closing path, since Cleanup deletes the sockets that hold
        // them.
        if (deleteSockets) {
            engine.Cleanup();
        } else {
            engine.StopAudio();
            EXPECT_TRUE(engine.GetInSocket()->AcceptFailed());
            EXPECT_TRUE(engine.GetOutSocket()->AcceptFailed());
            EXPECT_TRUE(engine.AcceptFailed());
        }
        EXPECT_EQ(CountLines(log, "accept failed") - failedBefore, 2u);
        EXPECT_EQ(CountCommands(application, CMD_STOP_RECORDING) - stopsBefore, 2u);
        for (const auto& command : application.Drain())
            EXPECT_EQ(command.value, 7);
    }
}

TEST_F(SocketTest, ConnectingWhereNothingListensFailsSilently)
{
    QMXSocket client;
    unsigned short localPort = 0;
    ASSERT_EQ(client.Initialize(localPort, false), 0);
    EXPECT_EQ(client.Connect(rectest::ClosedPort()), -1);
    EXPECT_EQ(client.Close(true), 0);
    EXPECT_TRUE(WrittenLines(log).empty());
}

TEST_F(SocketTest, ClosingANeverInitialisedSocketIsAnError)
{
    QMXSocket socket;
    EXPECT_EQ(socket.Close(true), -1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, wxLOG_Error);
    EXPECT_EQ(lines[0].text, "socket is invalid");
}

// Client mode: the text arrives and is counted on both sides; after the
// listener resets the connection, sending fails without a log line (and
// without a SIGPIPE ending the process).
TEST_F(SocketTest, ClientSendsUntilThePeerResets)
{
    QMXSocket server;
    unsigned short port = 0;
    ASSERT_EQ(server.Initialize(port, true), 0);
    ASSERT_EQ(server.WaitForConnect(), 0);
    QMXSocket client;
    unsigned short localPort = 0;
    ASSERT_EQ(client.Initialize(localPort, false), 0);
    ASSERT_EQ(client.Connect(port), 0);
    ASSERT_EQ(client.Send("open http://x", 13), 13);
    ASSERT_TRUE(rectest::WaitUntil([&] { return server.IsConnected(); }));
    char buffer[32];
    std::string received;
    // TCP keeps no message boundaries, so the 13 bytes may come in pieces. The assertion on n
    // stops the loop if the stream ends early.
    while (received.size() < 13) {
        const int n = server.Receive(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, size_t(n));
    }
    EXPECT_EQ(received, "open http://x");
    EXPECT_EQ(client.GetByteCount(), 13u);
    EXPECT_EQ(server.GetByteCount(), 13u);

    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end.
    const linger abortive{1, 0};
    setsockopt(server.GetDataSocket(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    EXPECT_EQ(server.Close(false), 0);
    int result = 0;
    // A send can still succeed until the reset has reached the client, so it is repeated until one
    // fails; the last result is kept for the exact check below.
    ASSERT_TRUE(rectest::WaitUntil([&] { return (result = client.Send("x", 1)) < 0; }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client.Close(true), 0);
    // Reports each unexpected line by its text rather than just a count.
    for (const wxString& line : WrittenLines(log))
        ADD_FAILURE() << line;
}

}  // namespace
