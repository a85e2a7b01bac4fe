#pragma once

#include "webdav/connection.h"
#include "webdav/failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>

class QSocketNotifier;

namespace webdav {

// One kept-alive HTTP/1.1 connection to the server, on libcurl: curl frames the exchange
// (status line, header fields, lengths, chunks, interim answers) and keeps the connection
// from one exchange to the next; its multi interface runs on the caller's thread, driven by
// Qt's event loop through socket notifiers and a timer.
//
// On top of curl: each exchange is held to a bound per phase (connect, send, receive), a
// body is counted while it arrives and the exchange ends the moment it passes its cap,
// and no redirect is followed. Authentication is the caller's.
class Link
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray url;             // scheme, authority and the target exactly as it goes on the wire
        QList<QByteArray> headers;  // "name: value", free of line breaks
        QByteArray body;
        bool sendsBody = false;     // even an empty body is sent, with its length
        bool expectsNoBody = false; // HEAD
        // Only the head of the answer counts (an OPTIONS probe): a body without a length
        // is not waited for, and the connection is left instead.
        bool headSuffices = false;
    };

    // What one exchange ended with, challenges included for the caller's authentication.
    struct Outcome
    {
        Response response;
        QList<QByteArray> challenges;
    };

    Link();
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Sends the request and calls done from the event loop once the answer is in or the
    // exchange failed. One exchange at a time; the sink and done must stay valid until then.
    void start(Request request, const BodySink *sink, std::function<void()> done);
    Outcome take();

    // Why an exchange curl ended with curlCode failed, when it was not our own abort.
    // answerBegun: a status line had arrived.
    [[nodiscard]] static Failure failureOf(int curlCode, int osErrno, bool answerBegun);

    // Answer bytes curl hands over at most in one piece.
    static constexpr qsizetype kPiece = 256 * 1024;
    // Longest answer head (status lines and header fields, interim answers included) accepted.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    enum class Phase { Connect, Send, Receive };

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t fd, int what, void *link, void *);
    static int onTimer(CURLM *multi, long milliseconds, void *link);
    static int onConnected(void *link, char *, char *, int, int);
    static int onProgress(void *link, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static size_t onHead(char *data, size_t size, size_t count, void *link);
    static size_t onBody(char *data, size_t size, size_t count, void *link);

    void configure();
    void watch(int fd, int what);
    void setWatch(QSocketNotifier *&notifier, int fd, bool wanted, bool forWrite);
    void drive(int fd, int events);
    void collect();
    void enter(Phase next, std::chrono::milliseconds bound);
    void enterAfterSending();
    void onPhaseTimeout();
    bool takeHeadLine(size_t bytes, bool blank);
    bool takeBody(const char *data, size_t bytes);
    void abort(Failure why);
    void finish(int curlCode);
    int status() const;
    qint64 capacity(int status) const;
    static Failure timeoutOf(Phase phase);

    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    std::map<int, Watch> m_watches;
    QObject m_context;         // parent of the notifiers, receiver of the queued completion
    QTimer m_curlTimer;        // curl's own time-outs
    QTimer m_timer;            // ends a silent phase
    QDeadlineTimer m_deadline; // also checked as pieces arrive, so a busy stream cannot outrun it

    // The exchange under way.
    bool m_active = false;
    bool m_attached = false;   // the easy handle is in the multi handle
    Request m_request;
    curl_slist *m_headerList = nullptr;
    const BodySink *m_sink = nullptr;
    std::function<void()> m_done;
    Phase m_phase = Phase::Connect;
    Failure m_failure = Failure::None;
    int m_curlCode = 0;
    bool m_endedAtHead = false;  // left after a head that sufficed

    // The answer being read.
    int m_status = 0;
    qsizetype m_headBytes = 0;
    qint64 m_received = 0;
    QByteArray m_kept;
    QList<QByteArray> m_challenges;
};

} // namespace webdav
