// A sync of 200 small documents both ways against a local Apache, beside a reference:
// the same number of plain requests over one kept-alive QNetworkAccessManager connection.
// Starts its own Apache with the test harness (apache.sh).
#include "apache_fixture.h"

#include "webdav/connection.h"
#include "webdav/operations.h"
#include "webdav/sync.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <cstdio>
#include <map>

using namespace webdav;

namespace {

constexpr int kDocuments = 200;
std::optional<ApacheFixture> apache;
std::map<std::string, double> secondsPerRun;  // by benchmark name, for the ratios

bool runApache(const char *action)
{
    return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(QUILVAR_APACHE_SCRIPT),
                                                      QString::fromLatin1(action),
                                                      QStringLiteral(QUILVAR_BENCH_STATE)}) == 0;
}

QString kindOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? QStringLiteral("basic") : QStringLiteral("digest");
}

// A fresh remote folder below /basic/ or /digest/; returns its path.
QString freshFolder(const QString &kind)
{
    const QString folder = ApacheFixture::freshFolder(kind);
    Connection setup(Account{apache->url(QLatin1Char('/') + kind + QLatin1Char('/')), ApacheFixture::user(),
                             ApacheFixture::password()});
    const Response r = QCoro::waitFor(setup.request("MKCOL", folder.section(QLatin1Char('/'), 2)));
    return r.status == 201 ? folder : QString();
}

void BM_Sync(benchmark::State &state)
{
    const QString folder = freshFolder(kindOf(state));
    QTemporaryDir docs;
    QList<Upload> uploads;
    for (int i = 0; i < kDocuments; ++i) {
        const QString name = QStringLiteral("note %1.md").arg(i);
        QFile f(docs.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("# Note ") + QByteArray::number(i) + "\n\nSome text of a small document.\n");
        uploads.append({f.fileName(), kRemoteFolder + name});
    }
    int requests = 0;
    int connections = 0;
    for (auto _ : state) {
        const qint64 logStart = apache->logSize();
        Connection connection(Account{apache->url(folder), ApacheFixture::user(), ApacheFixture::password()});
        if (!QCoro::waitFor(check(connection)).ok) {
            state.SkipWithError("connection check failed");
            return;
        }
        const SyncResult result = QCoro::waitFor(sync(connection, uploads, docs.path()));
        if (!result.ok) {
            state.SkipWithError(qPrintable(result.failure.describe()));
            return;
        }
        state.PauseTiming();
        requests = connection.requestsSent();
        connections = ApacheFixture::connectionCount(apache->waitForLogLines(logStart, folder, requests));
        state.ResumeTiming();
    }
    state.counters["requests"] = requests;
    state.counters["tcp_connections"] = connections;
    state.counters["documents_each_way"] = kDocuments;
}

// The floor: as many plain GETs, credentials preset, over one kept-alive connection.
void BM_Reference(benchmark::State &state)
{
    const QString folder = freshFolder(QStringLiteral("basic"));
    QNetworkAccessManager nam;
    const int count = int(state.range(0));
    QNetworkRequest request(QUrl(apache->url(folder)));
    request.setRawHeader("authorization", basicAuthorization(ApacheFixture::user(), ApacheFixture::password()));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, "OPTIONS"));
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec();
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
                state.SkipWithError("reference request failed");
                return;
            }
        }
    }
    state.counters["requests"] = count;
}

// The design's yardstick: curl sending as many requests over one kept-alive connection.
void BM_CurlReference(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        state.SkipWithError("curl not installed");
        return;
    }
    const QString folder = freshFolder(QStringLiteral("basic"));
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("curl.conf")));
    config.open(QIODevice::WriteOnly);
    config.write("silent\nrequest = \"OPTIONS\"\nuser = \""
                 + (ApacheFixture::user() + QLatin1Char(':') + ApacheFixture::password()).toUtf8() + "\"\n");
    for (int i = 0; i < state.range(0); ++i)
        config.write("url = \"" + apache->url(folder).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    config.close();
    for (auto _ : state) {
        if (QProcess::execute(curl, {QStringLiteral("--config"), config.fileName()}) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.counters["requests"] = double(state.range(0));
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                secondsPerRun[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_Sync)->Arg(0)->Arg(1)->ArgName("digest")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference)->Arg(1003)->ArgName("requests")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlReference)->Arg(1003)->ArgName("requests")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!runApache("start"))
        return 1;
    apache = ApacheFixture::fromEnvironment();
    if (!apache) {
        qputenv("QUILVAR_APACHE_DIR", QUILVAR_BENCH_STATE);
        apache = ApacheFixture::fromEnvironment();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    runApache("stop");

    for (const char *referenceName : {"BM_Reference/requests:1003/iterations:3/real_time",
                                      "BM_CurlReference/requests:1003/iterations:3/real_time"}) {
        const auto reference = secondsPerRun.find(referenceName);
        if (reference == secondsPerRun.end())
            continue;
        for (const auto &[name, seconds] : secondsPerRun)
            if (name.rfind("BM_Sync", 0) == 0)
                std::printf("%s: %.2f x %s (%.0f ms vs %.0f ms)\n", name.c_str(), seconds / reference->second,
                            referenceName, seconds * 1e3, reference->second * 1e3);
    }
    return 0;
}
