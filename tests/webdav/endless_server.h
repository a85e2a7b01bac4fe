#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A loopback HTTP server on its own thread, so that the client's event loop is the only
// thing the client's thread runs: OPTIONS gets 200, PROPFIND a 207 and any other request
// a 200 whose chunked body never ends, one piece per `pace`, until the client hangs up.
class EndlessServer
{
public:
    explicit EndlessServer(std::chrono::microseconds pace);
    ~EndlessServer();
    EndlessServer(const EndlessServer &) = delete;
    EndlessServer &operator=(const EndlessServer &) = delete;

    QString url(const QString &path = QStringLiteral("/")) const;
    // Body bytes put on the wire so far.
    long long bytesSent() const { return m_sent; }

    static constexpr int kPiece = 16 * 1024;

private:
    void run();
    void serve(int fd);
    bool stopping();

    const std::chrono::microseconds m_pace;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<long long> m_sent{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
