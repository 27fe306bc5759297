#pragma once
// QMXSocket: the small TCP socket wrapper for Skype's audio connections.
// Listening mode: bound to a free port on 127.0.0.1 with a backlog of 1; one
// connection is accepted on a SocketAcceptThread, so WaitForConnect returns
// at once. Client mode: bound to any local address and connected to a port
// on 127.0.0.1 to send text.
//
// The accept thread is joined, not left detached: Close (and the destructor)
// wakes a pending accept by shutting the listening socket down and waits for
// the thread before any handle is closed, so a handle number is never reused
// under a pending accept and the thread never outlives its socket.
//
// Threads:
//   - Initialize, WaitForConnect, Connect, Send, Close and the destructor run
//     on the thread that owns the socket (the GUI thread for the recorder's
//     sockets); m_acceptThread belongs to it.
//   - The accept thread writes m_dataSocket and m_acceptFailed, nothing else.
//   - Receive runs on the one thread that reads the stream (the audio
//     thread); it must have ended before the owner closes the socket.
//   - GetByteCount, AcceptFailed, GetDataSocket: any thread, without a lock
//     (atomics; a stale byte count is harmless).
#include <atomic>
#include <cstdint>
#include <memory>

class SocketAcceptThread;

class QMXSocket {
public:
    QMXSocket();
    // Closes the socket if it is open and waits for a running accept thread.
    ~QMXSocket();
    QMXSocket(const QMXSocket&) = delete;
    QMXSocket& operator=(const QMXSocket&) = delete;

    // Creates a TCP socket bound to port 0 (127.0.0.1 when listen is true,
    // any local address otherwise) and reports the port the system chose;
    // with listen, also listens with a backlog of 1. 0, or -1 (logged).
    int Initialize(unsigned short& port, bool listen);

    // Starts a SocketAcceptThread that accepts one connection; returns at
    // once. 0, or -1 when there is no listening socket, an accept is already
    // pending or the thread cannot be started.
    int WaitForConnect();

    // The recording whose stop an accept failure asks for (before
    // WaitForConnect).
    void SetRecordingId(unsigned id) { m_recordingId = id; }

    // The accept thread's body: blocks in accept. On failure sets the accept
    // failed flag, asks for the recording's stop and logs "accept failed".
    int waitForConnectInternal();

    // Client mode: connects the bound socket to 127.0.0.1:port. A refused
    // connection returns -1 without a log line.
    int Connect(unsigned short port);

    // One send on the data socket: bytes sent, or -1. A reset or aborted
    // connection is not logged.
    int Send(const void* bytes, int length);

    // One receive of at most size bytes: the count, 0 at the end of the
    // stream (also after a reset or abort, which WasReset tells), or -1
    // (logged).
    int Receive(void* buffer, int size);
    // The stream ended with a reset or abort rather than an orderly close
    // (the reading thread).
    bool WasReset() const { return m_wasReset; }

    // Ends a pending accept, closes the data socket (after a send shutdown
    // when asked) and then the listening socket. -1 with "socket is invalid"
    // when there was nothing to close.
    int Close(bool shutDownFirst);

    uint32_t GetByteCount() const { return m_byteCount.load(std::memory_order_relaxed); }
    bool AcceptFailed() const { return m_acceptFailed.load(std::memory_order_acquire); }
    // The accepted (or connected) socket handle, -1 until there is one.
    int GetDataSocket() const { return m_dataSocket.load(std::memory_order_acquire); }
    bool IsConnected() const { return GetDataSocket() >= 0; }

private:
    void EndPendingAccept();

    std::atomic<int> m_listenSocket{-1};
    std::atomic<int> m_dataSocket{-1};
    bool m_clientMode = false;  // owner thread only: data and listening handle are one
    unsigned m_recordingId = 0;  // set before the accept thread starts
    std::atomic<uint32_t> m_byteCount{0};
    bool m_wasReset = false;  // the reading thread only
    std::atomic<bool> m_acceptFailed{false};
    std::unique_ptr<SocketAcceptThread> m_acceptThread;  // owner thread only
};
