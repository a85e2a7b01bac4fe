// A sync of 1,000 documents (or --documents=N) both ways against Apache with mod_dav and against nginx with
// its DAV modules, each started here with the keep-alive settings its Debian package ships
// (Apache closes a connection after 100 requests), beside curl sending the very same
// requests: the sync's requests are recorded once through a loopback relay and replayed by
// one curl process from a config that lists every transfer, on kept-alive connections.
// Prints wall time, client CPU and context switches per request, and the ratios to curl.
// Runs the servers named as arguments ("apache", "nginx"), both by default; nginx is
// skipped with a message when it or its PROPFIND module is not installed.
#include "bench_document.h"
#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// For each server it starts a script, reads back the port, and hands the server to benchServer,
// which syncs once to set the remote state, syncs again through a recording relay, turns the
// captured bytes into a curl config, and then alternates its own sync with curl. Client cost comes
// from rusage, while the connections and answers come from the server's access log; both meet in
// Usage, and summarise reduces the runs to medians. The recording must follow the first sync, so
// that the replayed requests meet the same remote state as the measured ones.
extern char **environ;

using namespace webdav;

namespace {

// Set in main before any server runs and at least 1 from there on; benchServer writes this many
// files.
int documents = 1000;  // --documents=N
constexpr int kRuns = 3;  // measured runs per client and server, interleaved; medians printed

QString user() { return QStringLiteral("quilvar"); }
// The server script gets this through its environment and runSync through Account, so both ends
// must keep taking it from here. It is not ASCII, so the bytes of the credentials depend on the
// encoding used.
QString password() { return QStringLiteral("pä密码"); }

struct Server
{
    QString name;
    // Directory handed to the script; the access log and the file holding the port are read from
    // it.
    QString state;
    int port = 0;

    // The path goes in last, so a percent escape in it is not mistaken for a place marker. An
    // empty path gives the bare origin without a slash, to which writeCurlConfig appends a
    // recorded target.
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    QString logPath() const { return state + QStringLiteral("/access.log"); }
};

// 0 started, 2 not installed, anything else a failure.
int runServerScript(const QString &action, const QString &name, const QString &state)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILVAR_BENCH_PASSWORD"), password());
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(QUILVAR_SERVERS_SCRIPT), action, name, state});
    // False both when bash cannot be started and when a minute passes, so either counts as a
    // failure. Leaving the function destroys the QProcess, which kills a script still running.
    if (!script.waitForFinished(60000))
        return 1;
    // The exit code means nothing after a crash, so a crash must not be read as 0 or 2.
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : 1;
}

// Client CPU (all threads, or the reaped child) and context switches.
struct Usage
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double switches = 0;
    // For a sync this is the connection's own counter; for curl it is the number of recorded
    // requests. Per-request figures divide by it, and logLinesSince waits for that many lines.
    int requests = 0;
    int connections = 0;
    QStringList log;  // "<method> <status> <path>" per request, sorted: a server with several
                      // workers may log the last request of one connection after the next one's
};

double cpuOf(const rusage &u)
{
    // User and system time together: 1 s + 2 s and 250,000 + 500,000 microseconds give 3.75 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double switchesOf(const rusage &u)
{
    // Voluntary switches (waiting for the network, say) and involuntary ones (preemption) are
    // added together.
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

// The access log lines a run left below folder, once all `count` are in (servers log after
// answering).
QStringList logLinesSince(const Server &server, qint64 offset, const QString &folder, int count)
{
    QStringList lines;
    // Up to 100 looks with 50 ms between them, so about five seconds at the longest; after that
    // the lines found so far are returned, and the caller gets fewer than count.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each look reads again from the same offset, so keeping the earlier lines would count
        // them twice.
        lines.clear();
        QFile log(server.logPath());
        if (log.open(QIODevice::ReadOnly) && log.seek(offset))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (line.split(' ').value(3).startsWith(folder.toUtf8()))
                    lines.append(QString::fromUtf8(line));
        if (lines.size() >= count)
            break;
        QThread::msleep(50);
    }
    return lines;
}

void fillFromLog(Usage &usage, const QStringList &lines)
{
    // The first field of a log line is the client's port, which stands for a connection: lines
    // from 50001, 50001 and 50002 give 2. It is cut from the kept text, as ports differ between
    // runs and would make every comparison fail.
    QSet<QString> ports;
    for (const QString &line : lines) {
        ports.insert(line.section(QLatin1Char(' '), 0, 0));
        usage.log.append(line.section(QLatin1Char(' '), 1));
    }
    usage.connections = int(ports.size());
    usage.log.sort();
}

// Forwards loopback connections to the server and keeps every byte the client sent.
class Recorder
{
public:
    explicit Recorder(int serverPort) : m_serverPort(serverPort)
    {
        // The relay runs on the caller's thread, so it forwards only while an event loop turns, as
        // it does inside QCoro::waitFor.
        QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] { accept(); });
        // No port is given, so the system picks a free one, which port() then reports.
        m_listener.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_listener.serverPort(); }
    // Bytes of all connections in order of arrival. parseRequests reads them as a single stream,
    // so requests on different connections must not overlap in time.
    const QByteArray &sent() const { return m_sent; }

private:
    void accept()
    {
        while (QTcpSocket *client = m_listener.nextPendingConnection()) {
            // A child of the client socket, so deleting the client later takes this one with it.
            auto *upstream = new QTcpSocket(client);
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                m_sent += bytes;
                upstream->write(bytes);
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [client, upstream] { client->write(upstream->readAll()); });
            // Passes on the server's own closing of a connection, so the client meets the
            // keep-alive limit through the relay too. disconnectFromHost first sends what is still
            // waiting to be written.
            QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // Only starts connecting; client bytes that arrive before the connection stands wait
            // in the socket's write buffer.
            upstream->connectToHost(QHostAddress::LocalHost, quint16(m_serverPort));
        }
    }

    int m_serverPort;
    QTcpServer m_listener;
    QByteArray m_sent;
};

struct Request
{
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Splits a recorded client stream into its requests (heads with content-length bodies).
std::optional<std::vector<Request>> parseRequests(const QByteArray &stream)
{
    std::vector<Request> requests;
    // Start of the next request. With a head whose blank line is found at 120 and a content-length
    // of 10, the body starts at 124 and the next request at 134.
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype headEnd = stream.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return std::nullopt;
        // Splitting at the line feed leaves a carriage return on the lines, which the trimming
        // below removes.
        const QList<QByteArray> lines = stream.mid(at, headEnd - at).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // A request line is method, target and version; anything else means the position is not at
        // the start of a request.
        if (first.size() != 3)
            return std::nullopt;
        Request r{first[0], first[1], {}, {}};
        // Stays 0 without a content-length, so the next head is looked for right after the blank
        // line.
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                return std::nullopt;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
            else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
                return std::nullopt;
            r.headers.append({name, value});
        }
        at = headEnd + 4;
        r.body = stream.mid(at, length);
        at += length;
        requests.push_back(std::move(r));
    }
    return requests;
}

QByteArray quoted(const QByteArray &text)
{
    QByteArray out = text;
    // Backslashes go first; the other way round, those put before quotes would be doubled as well.
    // The text a"b\c becomes "a\"b\\c".
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

bool hasHeader(const Request &r, const char *name)
{
    return std::any_of(r.headers.cbegin(), r.headers.cend(),
                       [name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// A curl config sending the recorded requests in order, same methods, headers and bodies;
// curl adds only Host and Content-Length of its own. Bodies of GETs go to files, as ours do.
bool writeCurlConfig(const std::vector<Request> &requests, const Server &server, const QDir &dir,
                     const QString &configPath)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "silent\ngloboff\n";
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request &r = requests[i];
        if (i > 0)
            text += "next\n";
        // Options of a single transfer start afresh after "next", so these are repeated for each
        // request. path-as-is keeps curl from resolving dot segments in the target.
        text += "http1.1\npath-as-is\n";
        // The target was recorded through the relay but goes to the server's own port here. The
        // recorded Host header names the relay's port, which is one reason it is left out below.
        text += "url = " + quoted(server.url({}).toUtf8() + r.target) + '\n';
        text += "request = " + quoted(r.method) + '\n';
        for (const auto &[name, value] : r.headers)
            if (name.compare("host", Qt::CaseInsensitive) != 0 && name.compare("content-length", Qt::CaseInsensitive) != 0)
                text += "header = " + quoted(name + ": " + value) + '\n';
        // Take out what curl would add and ours did not send.
        for (const char *own : {"accept", "user-agent", "expect", "content-type"})
            if (!hasHeader(r, own))
                text += "header = " + quoted(QByteArray(own) + ':') + '\n';
        // data-binary sends the file's bytes unchanged, where plain data would drop line breaks.
        // It would also make the method POST, but the request option above overrides that.
        if (!r.body.isEmpty()) {
            const QString bodyPath = dir.filePath(QStringLiteral("body-%1").arg(i));
            QFile body(bodyPath);
            if (!body.open(QIODevice::WriteOnly) || body.write(r.body) != r.body.size())
                return false;
            text += "data-binary = " + quoted('@' + QFile::encodeName(bodyPath)) + '\n';
        }
        const QString output = r.method == "GET" ? dir.filePath(QStringLiteral("got-%1.md").arg(i))
                                                 : QStringLiteral("/dev/null");
        text += "output = " + quoted(QFile::encodeName(output)) + '\n';
    }
    // curl opens the file by its path, so buffered text has to reach it before this returns.
    return config.write(text) == text.size() && config.flush();
}

std::optional<Usage> runCurl(const QString &curl, const QString &configPath)
{
    const QByteArray program = QFile::encodeName(curl);
    const QByteArray configArg = QFile::encodeName(configPath);
    // The pointers lead into the two byte arrays above, which must live until the process is
    // spawned.
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("--config"),
                    const_cast<char *>(configArg.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the program must be the full path that findExecutable
    // gave.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage child = {};
    // wait4 reports the usage of this one child, so earlier curl runs and server scripts do not
    // add to it. A signal or a non-zero exit gives no figures at all.
    if (wait4(pid, &status, 0, &child) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    Usage u;
    u.wallSeconds = double(wall.nsecsElapsed()) * 1e-9;
    u.cpuSeconds = cpuOf(child);
    u.switches = switchesOf(child);
    return u;
}

std::optional<Usage> runSync(const QString &url, const QList<Upload> &uploads, const QString &docDir,
                             QString *error)
{
    rusage before = {};
    rusage after = {};
    QElapsedTimer wall;
    // RUSAGE_SELF counts the whole process since it started, so a run's cost is the difference of
    // two readings.
    getrusage(RUSAGE_SELF, &before);
    wall.start();
    // Made inside the timed span: each run pays for connecting and for check(), as each curl
    // process pays for its own start and connections.
    Connection connection(Account{url, user(), password()});
    const Result checked = QCoro::waitFor(check(connection));
    if (!checked.ok) {
        *error = checked.describe();
        return std::nullopt;
    }
    const SyncResult result = QCoro::waitFor(sync(connection, uploads, docDir));
    if (!result.ok) {
        *error = result.document + QStringLiteral(": ") + result.failure.describe();
        return std::nullopt;
    }
    const double seconds = double(wall.nsecsElapsed()) * 1e-9;
    getrusage(RUSAGE_SELF, &after);
    Usage u;
    u.wallSeconds = seconds;
    u.cpuSeconds = cpuOf(after) - cpuOf(before);
    u.switches = switchesOf(after) - switchesOf(before);
    // benchServer needs this count to know how many log lines to wait for.
    u.requests = connection.requestsSent();
    return u;
}

struct Figures
{
    double wall = 0;
    double cpuPerRequest = 0;
    double switchesPerRequest = 0;
    int requests = 0;
    int connections = 0;
};

Figures summarise(const std::vector<Usage> &runs)
{
    // Each median is taken on its own, so the wall and CPU figures in a row may come from
    // different runs. With three runs the index is int(0.5 * 3) = 1, the middle one.
    std::vector<double> wall, cpu, switches;
    for (const Usage &u : runs) {
        wall.push_back(u.wallSeconds);
        cpu.push_back(u.cpuSeconds / std::max(1, u.requests));
        switches.push_back(u.switches / std::max(1, u.requests));
    }
    // back() needs at least one run; benchServer checks for an empty curl list before calling.
    // Request and connection counts are those of the last run, not medians.
    return Figures{bench::median(wall), bench::median(cpu), bench::median(switches), runs.back().requests, runs.back().connections};
}

void printRow(const char *server, const char *client, const Figures &f)
{
    // Seconds become milliseconds for the wall time and microseconds for the CPU: 0.000125 s per
    // request prints as 125.0.
    std::printf("%-7s %-8s %9.0f %9d %6d %10.1f %9.2f\n", server, client, f.wall * 1e3, f.requests, f.connections,
                f.cpuPerRequest * 1e6, f.switchesPerRequest);
}

// Warm-up, recording, then the measured runs; false when the server could not be used.
bool benchServer(const Server &server, const QString &curl)
{
    QTemporaryDir docs;
    QTemporaryDir curlDir;
    QList<Upload> uploads;
    for (int i = 0; i < documents; ++i) {
        const QString name = QStringLiteral("note %1.md").arg(i);
        QFile f(docs.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The filler is 0, 40, 80 and so on up to 240 characters, repeating every seven documents.
        f.write("# Note " + QByteArray::number(i) + "\n\nSome text of a small document, " + QByteArray(40 * (i % 7), 'x')
                + "\n");
        uploads.append({f.fileName(), kRemoteFolder + name});
    }

    // A new name for each call, so nothing already on the server is in the way, and the log filter
    // on this folder leaves out other requests.
    const QString folder = QStringLiteral("/basic/t-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QLatin1Char('/');
    {
        Connection setup(Account{server.url(QStringLiteral("/basic/")), user(), password()});
        // The account is rooted at /basic/, so the path must be relative to it: section 2 onwards
        // of "/basic/t-x/" is "t-x/".
        const Response made = QCoro::waitFor(setup.request("MKCOL", folder.section(QLatin1Char('/'), 2)));
        if (made.status != 201) {
            std::printf("%s: could not make the remote folder (%d)\n", qPrintable(server.name), made.status);
            return false;
        }
    }
    QString error;
    // The first sync creates the remote folder and documents; the later ones all meet the same state.
    if (!runSync(server.url(folder), uploads, docs.path(), &error)) {
        std::printf("%s: sync failed: %s\n", qPrintable(server.name), qPrintable(error));
        return false;
    }
    Recorder recorder(server.port);
    // Same folder path as the direct runs, only another port, so the recorded targets hold for the
    // server unchanged. The usage is dropped, since it includes the relay's work in this process.
    if (!runSync(QStringLiteral("http://127.0.0.1:%1%2").arg(recorder.port()).arg(folder), uploads, docs.path(),
                 &error)) {
        std::printf("%s: recorded sync failed: %s\n", qPrintable(server.name), qPrintable(error));
        return false;
    }
    const auto requests = parseRequests(recorder.sent());
    const QString configPath = curlDir.filePath(QStringLiteral("curl.conf"));
    if (!requests || !writeCurlConfig(*requests, server, QDir(curlDir.path()), configPath)) {
        std::printf("%s: could not turn the recorded requests into a curl config\n", qPrintable(server.name));
        return false;
    }

    std::vector<Usage> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        // The log's length before the run is the offset from which its lines are read.
        qint64 logStart = QFile(server.logPath()).size();
        std::optional<Usage> sync = runSync(server.url(folder), uploads, docs.path(), &error);
        if (!sync) {
            std::printf("%s: sync failed: %s\n", qPrintable(server.name), qPrintable(error));
            return false;
        }
        fillFromLog(*sync, logLinesSince(server, logStart, folder, sync->requests));
        ours.push_back(*sync);

        // Taken only after logLinesSince has waited for the sync's lines, so that late ones do not
        // fall into curl's share.
        logStart = QFile(server.logPath()).size();
        // A failed curl run is left out rather than ending the benchmark, so curl's medians may
        // rest on fewer runs than ours.
        std::optional<Usage> reference = curl.isEmpty() ? std::nullopt : runCurl(curl, configPath);
        if (reference) {
            reference->requests = int(requests->size());
            fillFromLog(*reference, logLinesSince(server, logStart, folder, reference->requests));
            theirs.push_back(*reference);
        }
    }

    const Figures a = summarise(ours);
    printRow(qPrintable(server.name), "quilvar", a);
    if (theirs.empty()) {
        std::printf("%s: no curl reference (%s)\n", qPrintable(server.name),
                    curl.isEmpty() ? "curl not installed" : "curl failed");
        // Lacking a curl reference is no failure: our own row has been printed.
        return true;
    }
    const Figures b = summarise(theirs);
    printRow(qPrintable(server.name), "curl", b);
    const QStringList &mine = ours.back().log;
    const QStringList &curls = theirs.back().log;
    // Compares the last run of each. A difference is printed but does not change the result of
    // this function.
    const bool same = mine == curls;
    if (!same) {
        qsizetype i = 0;
        // When one list is the beginning of the other, i stops at the shorter one's end, and
        // value(i) below gives an empty text for it.
        while (i < mine.size() && i < curls.size() && mine[i] == curls[i])
            ++i;
        std::printf("%s: first difference at sorted request %lld of %lld/%lld: \"%s\" against curl's \"%s\"\n",
                    qPrintable(server.name), qlonglong(i), qlonglong(mine.size()), qlonglong(curls.size()),
                    qPrintable(mine.value(i)), qPrintable(curls.value(i)));
    }
    // Ours divided by curl's, so below 1 means that the sync took less than curl.
    std::printf("%-7s ratio    %8.2fx wall, %.2fx CPU per request, %.2fx context switches per request; "
                "same requests and answers: %s\n",
                qPrintable(server.name), a.wall / b.wall, a.cpuPerRequest / b.cpuPerRequest,
                a.switchesPerRequest / b.switchesPerRequest, same ? "yes" : "NO");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // From the back, so that takeAt does not shift entries still to be looked at. Text that is no
    // number reads as 0 and becomes 1; if the option is repeated, the first on the command line
    // wins.
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        if (arguments[i].startsWith(QStringLiteral("--documents=")))
            documents = qMax(1, arguments.takeAt(i).section(QLatin1Char('='), 1).toInt());
    }
    // Empty when curl is not installed, which benchServer takes as a run without a reference.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QTemporaryDir states;
    std::printf("Sync of %d documents up and down, Basic auth, servers with their default keep-alive settings; "
                "medians of %d runs\n",
                documents, kRuns);
    std::printf("%-7s %-8s %9s %9s %6s %10s %9s\n", "server", "client", "wall ms", "requests", "conns",
                "CPU us/req", "csw/req");
    int failures = 0;
    // Servers to run, by name; both when none is named.
    QStringList names = arguments;
    if (names.isEmpty())
        names = {QStringLiteral("apache"), QStringLiteral("nginx")};
    for (const QString &name : std::as_const(names)) {
        Server server{name, states.filePath(name), 0};
        const int started = runServerScript(QStringLiteral("start"), name, server.state);
        // A server that is not installed does not count as a failure, so the exit code can still
        // be 0.
        if (started == 2) {
            std::printf("%s: skipped, not installed\n", qPrintable(name));
            continue;
        }
        QFile portFile(server.state + QStringLiteral("/port"));
        if (started != 0 || !portFile.open(QIODevice::ReadOnly)) {
            std::printf("%s: could not start\n", qPrintable(name));
            ++failures;
            continue;
        }
        // The script writes the port to a file, so it is known only after a successful start.
        server.port = portFile.readAll().trimmed().toInt();
        if (!benchServer(server, curl))
            ++failures;
        // Also reached when the benchmark failed, as the server would otherwise go on running. It
        // must come before states is destroyed, which removes the directory the script works on.
        runServerScript(QStringLiteral("stop"), name, server.state);
    }
    return failures == 0 ? 0 : 1;
}
