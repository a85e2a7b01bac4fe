/*
 * Runs HTTP exchanges one at a time over libcurl's multi interface, driven by Qt's event loop.
 * start() sets up the easy handle and adds it to the multi handle; from then on socket notifiers
 * and curl's timer call drive(), and curl calls back with the phase, the head and the body. A
 * callback that refuses to go on stores its reason in m_failure first. Each ending passes through
 * collect() or abort() to finish(), which queues the caller's done; take() then hands the result
 * over.
 */
#include "webdav/link.h"

#include <QSocketNotifier>

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

namespace webdav {

namespace {

void initCurl()
{
    // Links may be built on several threads; call_once makes the later ones wait until the one
    // initialisation is complete.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header line that ends the head: the empty line after the fields.
bool isBlankLine(const char *data, size_t bytes)
{
    // curl passes a header line with its line end included, so an empty line is two bytes, or one
    // from a server that ends lines with a bare LF.
    return (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
}

} // namespace

Link::Link()
{
    initCurl();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    // A handle that could not be made is not reported here: start() finds it null and ends the
    // exchange with NetworkError through done.
    if (m_multi) {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Link::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Link::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        // One connection to the one server, kept from one request to the next.
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    m_curlTimer.setSingleShot(true);
    QObject::connect(&m_curlTimer, &QTimer::timeout, &m_context, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { onPhaseTimeout(); });
}

Link::~Link()
{
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle points to it. Members outlive this body, so m_watches and
    // m_context still serve a socket callback made while curl closes the kept connection.
    if (m_attached)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    if (m_multi)
        curl_multi_cleanup(m_multi);
    curl_slist_free_all(m_headerList);
}

// Resets the state of the previous exchange, since one Link serves many. The request is moved into
// a member because curl reads its body by pointer until the exchange ends. A failure in here also
// reaches the caller through done, after start() has returned.
void Link::start(Request request, const BodySink *sink, std::function<void()> done)
{
    m_request = std::move(request);
    m_sink = sink;
    m_done = std::move(done);
    // Set before the failure paths below: abort() and finish() return at once while it is false,
    // and done would not be called.
    m_active = true;
    m_failure = Failure::None;
    m_curlCode = CURLE_OK;
    m_endedAtHead = false;
    m_status = 0;
    m_headBytes = 0;
    m_received = 0;
    m_kept.clear();
    m_challenges.clear();
    m_phase = Phase::Connect;
    m_timer.start(Connection::kConnectBound);
    m_deadline.setRemainingTime(Connection::kConnectBound);
    if (!m_multi || !m_easy) {
        // m_easy may be null here. abort() uses it only while attached, and finish() gets CURLE_OK
        // and a status of 0, so neither passes it to curl.
        abort(Failure::NetworkError);
        return;
    }
    configure();
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        abort(Failure::NetworkError);
        return;
    }
    m_attached = true;
}

void Link::configure()
{
    // Clears the options of the last exchange; the kept connection lives in the multi handle.
    curl_easy_reset(m_easy);
    CURL *e = m_easy;
    curl_easy_setopt(e, CURLOPT_URL, m_request.url.constData());
    // Another scheme ends with CURLE_UNSUPPORTED_PROTOCOL, which failureOf() reports as
    // MalformedUrl.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // The target goes out as Digest signed it, dot segments and all.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Keeps curl from using signals for its time-outs, which would disturb a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Straight to the server, as Qt's sockets went: no proxy from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(kPiece));
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Link::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // curl calls the progress function only with this at 0, and onProgress() is where the send
    // phase ends and the deadline is checked.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Link::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Link::onHead);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Link::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    // The reset above dropped curl's pointer to the old list, so it can be freed now and not
    // earlier.
    curl_slist_free_all(std::exchange(m_headerList, nullptr));
    bool typed = false;
    for (const QByteArray &line : m_request.headers) {
        // Header names ignore case, so the comparison is in lower case: "Content-Length: 12" gives
        // "content-length" and is left out.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        // curl states the length of what it sends itself.
        if (name == "content-length")
            continue;
        typed = typed || name == "content-type";
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    // None of curl's defaults: no "Accept: */*", no waiting for a "100 Continue", no form type.
    m_headerList = curl_slist_append(m_headerList, "Accept:");
    // In curl's header list a name with nothing after its colon removes that header rather than
    // sending it empty.
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (m_request.sendsBody && !typed)
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    // Tested first, so it wins over sendsBody. Without it curl would wait for the body that the
    // length in a HEAD answer announces.
    if (m_request.expectsNoBody) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_request.sendsBody) {
        // The size is given because the body may hold zero bytes, where curl would otherwise stop
        // counting; a size of 0 still sends a length. curl does not copy the bytes, so
        // m_request.body must not change during the exchange.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_request.body.constData());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // Replaces only the method word; how the body is handled stays as chosen above. A PUT with a
    // body runs as curl's POST under another name.
    if (m_request.method != "GET" && m_request.method != "HEAD")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_request.method.constData());
}

int Link::onSocket(CURL *, curl_socket_t fd, int what, void *link, void *)
{
    static_cast<Link *>(link)->watch(fd, what);
    return 0;
}

int Link::onTimer(CURLM *, long milliseconds, void *link)
{
    QTimer &timer = static_cast<Link *>(link)->m_curlTimer;
    // A negative value means curl wants no timer. Otherwise the wait is capped at 24 hours,
    // 86,400,000 ms, which fits the int QTimer takes. A new transfer also begins this way: adding
    // the handle makes curl ask for a time-out, and its firing drives the first step.
    if (milliseconds < 0)
        timer.stop();
    else
        timer.start(int(qMin<long>(milliseconds, 24L * 3600 * 1000)));
    return 0;
}

void Link::watch(int fd, int what)
{
    // A socket curl lets go keeps its notifiers, disabled: the kept connection's socket comes
    // back with the next request, and making notifiers anew costs more than the request.
    Watch &w = m_watches[fd];
    // CURL_POLL_REMOVE matches neither test, so both notifiers are switched off; CURL_POLL_INOUT
    // switches both on.
    setWatch(w.read, fd, what == CURL_POLL_IN || what == CURL_POLL_INOUT, false);
    setWatch(w.write, fd, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, true);
}

// The notifier comes by reference so that a new one is stored in m_watches. m_context owns it, and
// the map entry stays valid as long as the Link.
void Link::setWatch(QSocketNotifier *&notifier, int fd, bool wanted, bool forWrite)
{
    if (!wanted) {
        if (notifier)
            notifier->setEnabled(false);
        return;
    }
    if (notifier) {
        notifier->setEnabled(true);
        return;
    }
    notifier = new QSocketNotifier(fd, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read, &m_context);
    const int events = forWrite ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
    QObject::connect(notifier, &QSocketNotifier::activated, &m_context, [this, fd, events] { drive(fd, events); });
}

void Link::drive(int fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, curl_socket_t(fd), events, &running);
    // curl only queues the result of a finished transfer, so the queue is read after each step.
    collect();
}

void Link::collect()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != m_easy)
            continue;
        // The message does not survive removing the handle, so its result is copied first. The
        // handle is out before finish(), so that the next start() can add it again.
        const int code = message->data.result;
        m_status = status();
        curl_multi_remove_handle(m_multi, m_easy);
        m_attached = false;
        finish(code);
    }
}

// Called once the connection stands, TLS included, or was taken up again.
int Link::onConnected(void *link, char *, char *, int, int)
{
    auto *self = static_cast<Link *>(link);
    // Without a body there is nothing to send, and the wait for the answer starts at once.
    if (self->m_request.body.isEmpty())
        self->enter(Phase::Receive, Connection::kReceiveBound);
    else
        self->enter(Phase::Send, Connection::kSendBound);
    return CURL_PREREQFUNC_OK;
}

int Link::onProgress(void *link, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto *self = static_cast<Link *>(link);
    // The phase moves on before the deadline is checked: an upload that has just ended gets the
    // fresh receive bound instead of failing on the spent send bound. With a body of 1000 bytes,
    // 999 uploaded stays in Send and 1000 moves on.
    if (self->m_phase == Phase::Send && uploaded >= self->m_request.body.size())
        self->enter(Phase::Receive, Connection::kReceiveBound);
    if (self->m_deadline.hasExpired()) {
        // The non-zero return makes curl end the transfer with an error of its own; finish() keeps
        // the cause stored here.
        self->m_failure = timeoutOf(self->m_phase);
        return 1;
    }
    return 0;
}

void Link::enter(Phase next, std::chrono::milliseconds bound)
{
    // Phases only move forward, in the order of the enum. Repeated progress calls therefore cannot
    // renew a bound that is already running.
    if (m_phase >= next)
        return;
    m_phase = next;
    m_timer.start(bound);
    m_deadline.setRemainingTime(bound);
}

void Link::enterAfterSending()
{
    curl_off_t uploaded = 0;
    if (m_phase == Phase::Send && curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK
        && uploaded >= m_request.body.size())
        enter(Phase::Receive, Connection::kReceiveBound);
}

void Link::onPhaseTimeout()
{
    if (!m_active)
        return;
    // The last piece of the body may have left without a progress call since.
    const Phase before = m_phase;
    enterAfterSending();
    // A changed phase means enter() has restarted the timer, so the exchange goes on; an unchanged
    // one has used up its bound.
    if (m_phase == before)
        abort(timeoutOf(m_phase));
}

size_t Link::onHead(char *data, size_t size, size_t count, void *link)
{
    const size_t bytes = size * count;
    // Any count other than the one given makes curl stop with a write error; m_failure or
    // m_endedAtHead tells why.
    return static_cast<Link *>(link)->takeHeadLine(bytes, isBlankLine(data, bytes)) ? bytes : 0;
}

bool Link::takeHeadLine(size_t bytes, bool blank)
{
    m_status = status();
    // Only start() resets the count, so interim answers add to it. 65,536 bytes pass, 65,537 do
    // not.
    m_headBytes += qsizetype(bytes);
    if (m_headBytes > kMaxHeadBytes) {
        m_failure = m_status == 0 ? Failure::NoAnswer : Failure::BodyTooLarge;
        return false;
    }
    // Only the empty line ending a final head that may have a body goes further. A 100 is below
    // 200, and HEAD, 204 and 304 bring no body, whatever length they announce.
    if (!blank || m_status < 200 || m_request.expectsNoBody || m_status == 204 || m_status == 304)
        return true;
    // curl gives -1 when no length was announced, as with a chunked body. Such a body passes the
    // check below and is counted in takeBody().
    curl_off_t announced = -1;
    if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    // lighttpd 1.4.69 answers OPTIONS on a missing file with a chunked body it never ends.
    if (announced < 0 && m_request.headSuffices) {
        // finish() turns curl's write error into CURLE_OK for this flag, so the exchange counts as
        // answered.
        m_endedAtHead = true;
        return false;
    }
    // A body announced larger than we would take fails before any of it is read.
    if (announced > capacity(m_status)) {
        m_failure = Failure::BodyTooLarge;
        return false;
    }
    return true;
}

size_t Link::onBody(char *data, size_t size, size_t count, void *link)
{
    const size_t bytes = size * count;
    return static_cast<Link *>(link)->takeBody(data, bytes) ? bytes : 0;
}

bool Link::takeBody(const char *data, size_t bytes)
{
    m_status = status();
    m_received += qint64(bytes);
    // Checked before the piece is stored or passed on, so neither m_kept nor the sink gets more
    // than the cap.
    if (m_received > capacity(m_status)) {
        m_failure = Failure::BodyTooLarge;
        return false;
    }
    if (m_deadline.hasExpired()) {
        m_failure = timeoutOf(m_phase);
        return false;
    }
    // Only a 200 body goes to the sink; an error page is kept in memory instead of landing in the
    // document.
    if (!(m_status == 200 && m_sink && *m_sink)) {
        m_kept.append(data, qsizetype(bytes));
        return true;
    }
    // The piece is copied, as curl's buffer is valid only during the callback.
    if (!(*m_sink)(QByteArray(data, qsizetype(bytes)))) {
        m_failure = Failure::LocalWriteFailed;
        return false;
    }
    return true;
}

int Link::status() const
{
    // Stays 0 until a status line has been read, which take() reports as NoAnswer.
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    return int(code);
}

qint64 Link::capacity(int status) const
{
    // The same condition as in takeBody(), so the cap fits the place the body goes to.
    return status == 200 && m_sink && *m_sink ? Connection::kMaxDocumentBytes : Connection::kMaxBodyBytes;
}

// Ends the exchange from outside curl's callbacks; curl closes a connection it leaves
// in the middle of an answer.
void Link::abort(Failure why)
{
    if (!m_active)
        return;
    // A cause stored by a callback is more exact than the caller's and stays.
    if (m_failure == Failure::None)
        m_failure = why;
    if (m_attached) {
        m_status = status();
        curl_multi_remove_handle(m_multi, m_easy);
        m_attached = false;
    }
    finish(CURLE_OK);
}

// Resumes the caller from the event loop, so never inside curl or a notifier's handler.
void Link::finish(int curlCode)
{
    if (!m_active)
        return;
    m_active = false;
    m_timer.stop();
    m_curlCode = m_endedAtHead ? CURLE_OK : curlCode;
    // Only an error without a stored cause is translated; otherwise the write error caused by a
    // failing sink would hide LocalWriteFailed.
    if (m_failure == Failure::None && m_curlCode != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
        m_failure = failureOf(m_curlCode, int(osErrno), m_status != 0);
    }
    if (m_failure == Failure::None && m_status == 401) {
        curl_header *header = nullptr;
        // A server may send several challenges, one per header. With an amount of 2, indexes 0 and
        // 1 are read and the loop stops. The values belong to curl, so they are copied.
        for (size_t i = 0;
             curl_easy_header(m_easy, "WWW-Authenticate", i, CURLH_HEADER, -1, &header) == CURLHE_OK; ++i) {
            m_challenges.append(QByteArray(header->value));
            if (i + 1 >= header->amount)
                break;
        }
    }
    // m_done is emptied before the call, so done may start the next exchange. If the Link is
    // destroyed first, m_context goes with it and Qt drops the queued call.
    QMetaObject::invokeMethod(&m_context, [done = std::exchange(m_done, {})] { done(); }, Qt::QueuedConnection);
}

Failure Link::failureOf(int curlCode, int osErrno, bool answerBegun)
{
    switch (CURLcode(curlCode)) {
    case CURLE_OK: return Failure::None;
    case CURLE_URL_MALFORMAT:
    // Once a status line has arrived the URL has served its purpose and is not blamed.
    case CURLE_UNSUPPORTED_PROTOCOL: return answerBegun ? Failure::NoAnswer : Failure::MalformedUrl;
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return osErrno == ECONNREFUSED ? Failure::ConnectionRefused : Failure::NetworkError;
    case CURLE_OPERATION_TIMEDOUT: return answerBegun ? Failure::ReceiveTimeout : Failure::ConnectTimeout;
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::TlsUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return Failure::TlsFailed;
    case CURLE_WEIRD_SERVER_REPLY: return answerBegun ? Failure::ConnectionLost : Failure::NoAnswer;
    case CURLE_GOT_NOTHING: return Failure::ConnectionClosed;
    // A body shorter than announced, or a connection that broke once the answer had begun.
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return answerBegun ? Failure::ConnectionLost : Failure::ConnectionClosed;
    default: break;
    }
    return answerBegun ? Failure::ConnectionLost : Failure::NetworkError;
}

Failure Link::timeoutOf(Phase phase)
{
    switch (phase) {
    case Phase::Connect: return Failure::ConnectTimeout;
    case Phase::Send: return Failure::SendTimeout;
    case Phase::Receive: break;
    }
    return Failure::ReceiveTimeout;
}

// Meant to be called once, after done: the body and challenges are moved out.
Link::Outcome Link::take()
{
    Outcome out;
    Response &r = out.response;
    r.status = m_status;
    r.body = std::move(m_kept);
    Failure failure = m_failure;
    if (failure == Failure::None && m_status == 0)
        failure = Failure::NoAnswer;
    r.failure = failure;
    // NetworkError covers many causes, so curl's own text is added when there is a code; abort()
    // leaves none.
    if (failure == Failure::NetworkError && m_curlCode != CURLE_OK)
        r.error = QStringLiteral("network error (%1)").arg(QString::fromUtf8(curl_easy_strerror(CURLcode(m_curlCode))));
    else
        r.error = failureText(failure);
    out.challenges = std::move(m_challenges);
    return out;
}

} // namespace webdav
