// Images of the preview under hostile addresses: device files, a FIFO, oversized
// files and canvases, web servers that never finish, fail, or are typed into.
#include "preview_fixture.h"

#include "markdown/parser.h"
#include "preview/block_layout.h"

#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

using namespace markdown;
using State = ImageStore::Entry::State;

// The image store is one instance shared by all tests, so a test that tightens its limits would
// affect the next one. init() therefore notes the limits and cleanup() puts them back, which Qt
// Test does even after a failed test.
class TestImages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void nonFilesFail_data();
    void nonFilesFail();
    void webFaultsFail_data();
    void webFaultsFail();
    void failedFetchIsTriedAgain();
    void typedAddressIsFetchedOnceSettled();
    void cacheIsBoundedByBytes();

private:
    ImageStore::Limits m_limits;
};

namespace {

// A PNG whose header claims a canvas of the given size: a few bytes that would
// need gigabytes once decoded.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = pngBytes(QSize(1, 1), Qt::black);
    // Writes the most significant byte first, as PNG stores its numbers: 100000 is 0x000186A0 and
    // becomes 00 01 86 A0.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width);   // IHDR data starts after the signature (8), length (4) and type (4)
    put32(20, height);
    quint32 crc = 0xffffffff;   // CRC-32 over the chunk type and data
    // Covers the 17 bytes at 12 to 28: four of chunk type and 13 of header data. The checksum
    // itself follows at 29. Left as it was, it would no longer match the changed size, and a
    // decoder could reject the file for that instead of for its canvas.
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    return png;
}

// Counts event-loop turns, to show that the window kept answering.
struct Heartbeat
{
    QTimer timer;
    int beats = 0;
    Heartbeat()
    {
        // The lambda holds this, which is fine because the timer is a member and stops with the
        // struct.
        QObject::connect(&timer, &QTimer::timeout, [this] { ++beats; });
        timer.start(5);
    }
};

// Lays out the first block once its images have arrived or failed.
LaidBlock settledLayout(const QString &markdown)
{
    const Document doc = parseDocument(markdown);
    if (doc.blocks.empty())
        return {};
    // The first layout serves to learn the addresses. Only the second, made once none of them is
    // pending, has the final image sizes. A timeout returns an empty block, which fails the
    // callers' checks on its contents.
    const LaidBlock first = layoutBlock(doc.blocks.front(), StyleSheet::make(1), 400);
    for (const QString &address : first.imageAddresses) {
        if (!QTest::qWaitFor([&] { return ImageStore::instance().get(address).state != State::Pending; }))
            return {};
    }
    return layoutBlock(doc.blocks.front(), StyleSheet::make(1), 400);
}

} // namespace

void TestImages::init()
{
    m_limits = ImageStore::instance().limits();
}

void TestImages::cleanup()
{
    ImageStore::instance().setLimits(m_limits);
}

void TestImages::nonFilesFail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("/dev/urandom") << QStringLiteral("/dev/urandom");
    QTest::newRow("file:///dev/zero") << QStringLiteral("file:///dev/zero");
    QTest::newRow("FIFO in the working folder") << QStringLiteral("fifo");
    QTest::newRow("link to a device") << QStringLiteral("link");
    QTest::newRow("file over the size limit") << QStringLiteral("big");
    QTest::newRow("canvas over the pixel limit") << QStringLiteral("canvas");
}

void TestImages::nonFilesFail()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Runs on every way out, including the early returns of the QVERIFY macros. Declared after
    // dir, it leaves the folder before dir deletes it.
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    QString address = kind;
    if (kind == u"fifo") {
        address = QStringLiteral("waiting.png");   // relative: the working folder
        // Opening a FIFO for reading blocks until somebody writes, and nobody does here, so a
        // plain open on the window's thread would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(address).constData(), 0600), 0);
    } else if (kind == u"link") {
        address = dir.filePath(QStringLiteral("zero.png"));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), address));
    } else if (kind == u"big") {
        address = dir.filePath(QStringLiteral("big.png"));
        QFile big(address);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(pngBytes(QSize(4, 4), Qt::red)) > 0);
        // The file begins with a valid PNG and is one byte over the limit, so its size is the one
        // thing that can rule it out.
        QVERIFY(big.resize(ImageStore::instance().limits().fileBytes + 1));
    } else if (kind == u"canvas") {
        address = dir.filePath(QStringLiteral("canvas.png"));
        QFile canvas(address);
        QVERIFY(canvas.open(QIODevice::WriteOnly));
        // At four bytes a pixel this canvas would take 40 GB.
        QVERIFY(canvas.write(pngClaiming(100000, 100000)) > 0);
    }

    Heartbeat heartbeat;
    ShownView s(QStringLiteral("Before\n\n![](%1)\n\nAfter\n").arg(address));
    QTRY_COMPARE(ImageStore::instance().get(address).state, State::Nothing);
    // Retried, because an address may be refused before three ticks of 5 ms have passed.
    QTRY_VERIFY(heartbeat.beats >= 3);
    QVERIFY(ImageStore::instance().get(address).state != State::Image);
    // The preview stays whole: the failed image is empty space, the text around it shows.
    s.view.viewport()->repaint();
    QVERIFY(s.view.textPosition(QStringLiteral("After")).y() > s.view.textPosition(QStringLiteral("Before")).y());
}

void TestImages::webFaultsFail_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("body without end") << QStringLiteral("endless");
    QTest::newRow("body trickling slowly") << QStringLiteral("slow");
    QTest::newRow("declared length over the limit") << QStringLiteral("declared");
    QTest::newRow("no answer") << QStringLiteral("silent");
}

void TestImages::webFaultsFail()
{
    QFETCH(QString, fault);
    ImageStore::Limits limits = m_limits;
    limits.fileBytes = 256 * 1024;
    limits.webMs = 1500;
    // A minute between attempts is far longer than the test runs, so the check for exactly one
    // request below is not upset by a retry.
    limits.retryMs = 60000;
    ImageStore::instance().setLimits(limits);

    qint64 written = 0;
    ScriptedServer server([&](QTcpSocket *socket, const QByteArray &) {
        if (fault == u"silent")
            return;
        if (fault == u"declared") {
            // Announces nine billion bytes and sends none: the answer has to be given up on its
            // header or at the deadline, not on data received.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9000000000\r\n\r\n");
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
        if (fault == u"endless") {
            const QByteArray chunk(64 * 1024, 'z');
            // Tops up the socket whenever less than one chunk is waiting, so the body has no end.
            // Four chunks of 64 KiB make exactly the 256 KiB limit; the fifth goes over it.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk, &written](qint64 n) {
                written += n;
                if (socket->bytesToWrite() < chunk.size())
                    socket->write(chunk);
            });
            socket->write(chunk);
        } else {
            // One byte every 50 ms is about 30 bytes in the 1.5 seconds allowed. The size limit is
            // out of reach, so the time limit must end it even though data keeps coming. The timer
            // belongs to the socket and goes with it.
            auto *trickle = new QTimer(socket);
            QObject::connect(trickle, &QTimer::timeout, socket, [socket] { socket->write("z"); });
            trickle->start(50);
        }
    });
    QVERIFY(server.isListening());
    const QString address = server.base() + fault + u".png";
    Heartbeat heartbeat;
    ShownView s(QStringLiteral("![](%1)\n\nAfter\n").arg(address));
    QTRY_COMPARE_WITH_TIMEOUT(ImageStore::instance().get(address).state, State::Nothing, 10000);
    QVERIFY(heartbeat.beats > 0);
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(ImageStore::instance().cachedBytes() < limits.fileBytes);
}

void TestImages::failedFetchIsTriedAgain()
{
    ImageStore::Limits limits = m_limits;
    limits.retryMs = 200;
    ImageStore::instance().setLimits(limits);
    const QByteArray png = pngBytes(QSize(30, 20), Qt::blue);
    int asked = 0;
    ScriptedServer server([&](QTcpSocket *socket, const QByteArray &) {
        // Requests one and two are answered with 503 and the third with the image, hence the three
        // requests expected below.
        socket->write(++asked < 3 ? httpAnswer("503 Service Unavailable", "busy") : httpAnswer("200 OK", png));
        socket->disconnectFromHost();
    });
    const QString address = server.base() + u"flaky.png";
    ShownView s(QStringLiteral("![](%1)\n\nAfter\n").arg(address));
    // Taken while the image is still missing, as the position to compare with once its 20 pixels
    // of height are added.
    const int after = s.view.textPosition(QStringLiteral("After")).y();
    // Nobody edits the text: the image arrives on its own once the server recovers.
    QTRY_COMPARE_WITH_TIMEOUT(ImageStore::instance().get(address).state, State::Image, 10000);
    QCOMPARE(server.requests.size(), 3);
    QTRY_VERIFY(s.view.textPosition(QStringLiteral("After")).y() >= after + 20);
}

void TestImages::typedAddressIsFetchedOnceSettled()
{
    const QByteArray png = pngBytes(QSize(10, 10), Qt::green);
    ScriptedServer server([&](QTcpSocket *socket, const QByteArray &) {
        socket->write(httpAnswer("200 OK", png));
        socket->disconnectFromHost();
    });
    ShownView s{QString()};
    const QString typed = QStringLiteral("Text\n\n![](%1typed.png)\n").arg(server.base());
    // One keystroke after the other, each one rendered, faster than the address settles.
    for (qsizetype n = 1; n <= typed.size(); ++n) {
        s.view.setMarkdown(typed.left(n));
        s.view.viewport()->repaint();
    }
    const QString address = server.base() + u"typed.png";
    QTRY_COMPARE(ImageStore::instance().get(address).state, State::Image);
    // Comparing the whole list shows two things: no half-typed address reached the server, and the
    // finished one was asked for once although it was rendered more than once.
    QCOMPARE(server.requests, QList<QByteArray>{"/typed.png"});
}

void TestImages::cacheIsBoundedByBytes()
{
    const qint64 oneImage = 100 * 100 * 4;
    ImageStore::Limits limits = m_limits;
    // One decoded image takes 100 * 100 * 4 = 40,000 bytes, so the limit is 124,096: three fit, a
    // fourth would need 160,000. Seven colours give seven different addresses, so older images
    // have to make room.
    limits.cacheBytes = 3 * oneImage + 4096;
    ImageStore::instance().setLimits(limits);
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray};
    for (const QColor &c : colours) {
        const QByteArray source = "![](data:image/png;base64," + pngBytes(QSize(100, 100), c).toBase64() + ")";
        const LaidBlock b = settledLayout(QString::fromLatin1(source));
        QCOMPARE(b.imageAddresses.size(), 1);
        // The newest image must be there even when the cache was full before it.
        QCOMPARE(ImageStore::instance().get(b.imageAddresses.front()).state, State::Image);
        QVERIFY2(ImageStore::instance().cachedBytes() <= limits.cacheBytes,
                 qPrintable(QString::number(ImageStore::instance().cachedBytes())));
    }
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
