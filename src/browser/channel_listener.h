#pragma once
// The runtime's end of the command channel: a Unix-domain socket in the
// user's private runtime folder and a thread that takes one message per
// connection (at most 64 KiB, no reply) and hands it on. The program
// connects, sends and closes; a connection that sends nothing for two
// seconds is dropped, and one from a process of another user is closed
// unread (the messages carry the library's access key).
//
// Threads: Start and the destructor on the owner's thread; onMessage runs
// on the listener's thread (post it on, never touch a window there).
#include <functional>
#include <string>
#include <thread>

namespace browser {

class ChannelListener {
public:
    static constexpr size_t kMaxMessage = 64 * 1024;

    explicit ChannelListener(std::function<void(const std::string&)> onMessage);
    // Stops the thread and closes the socket.
    ~ChannelListener();
    ChannelListener(const ChannelListener&) = delete;
    ChannelListener& operator=(const ChannelListener&) = delete;

    // Listens at path (a socket file left there is replaced) and starts
    // the thread. False (errno set) when it cannot.
    bool Start(const std::string& path);

private:
    void Run();
    std::string ReadMessage(int connection);

    std::function<void(const std::string&)> m_onMessage;
    int m_listen = -1;
    int m_wake = -1;  // an eventfd that ends the thread's wait
    std::thread m_thread;
};

}  // namespace browser
