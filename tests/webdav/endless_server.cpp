/*
 * Feeds one client at a time a chunked body without end, from a background thread. The constructor
 * binds, learns its port and only then starts the thread, which accepts a connection, serves it
 * until it ends and goes back to accepting. The destructor sets the stop flag under the mutex,
 * wakes the pacing wait and joins before closing the listening socket.
 */
#include "endless_server.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

EndlessServer::EndlessServer(std::chrono::microseconds pace)
    : m_pace(pace)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listen, 4) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // Port 0 in the bind let the system choose a free port, so the real number is known only after
    // getsockname. On failure it stays 0 and no thread starts.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

EndlessServer::~EndlessServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

QString EndlessServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool EndlessServer::stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void EndlessServer::run()
{
    while (!stopping()) {
        pollfd listening{m_listen, POLLIN, 0};
        // The 50 ms limit lets the loop recheck the stop flag while no client connects.
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that stops reading must not keep the thread in send() past the test.
        const timeval bound{0, 100 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        serve(fd);
        ::close(fd);
    }
}

void EndlessServer::serve(int fd)
{
    QByteArray in;
    while (!stopping()) {
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, n);
            continue;
        }
        const bool options = in.startsWith("OPTIONS ");
        const bool propfind = in.startsWith("PROPFIND ");
        // Bytes after the blank line stay in the buffer as the start of the next request.
        in.remove(0, end + 4);
        if (options) {
            const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (::send(fd, ok.constData(), size_t(ok.size()), MSG_NOSIGNAL) != ok.size())
                return;
            continue;
        }
        QByteArray out = propfind ? "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The chunk size is in hex: 16384 bytes are announced as 4000.
        const QByteArray piece = QByteArray::number(kPiece, 16) + "\r\n" + QByteArray(kPiece, 'x') + "\r\n";
        while (true) {
            out += piece;
            qsizetype written = 0;
            while (written < out.size()) {
                const ssize_t n = ::send(fd, out.constData() + written, size_t(out.size() - written), MSG_NOSIGNAL);
                if (n > 0)
                    written += n;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stopping())
                    continue;
                else
                    return; // the client hung up, or the test is over
            }
            m_sent += kPiece;
            out.clear();
            std::unique_lock lock(m_mutex);
            // Waits out the pace, but returns true as soon as the stop flag is set.
            if (m_wake.wait_for(lock, m_pace, [this] { return m_stop; }))
                return;
        }
    }
}
