/*
 * Checks the list rows and the whole-text reads made from document paths, using real files, links,
 * FIFOs and folders in temporary directories. Each data row names a fixture kind and its content;
 * make() puts it on disk, then row() passes the path to buildRows() and compares path, title and
 * subtitle, while wholeDocument() passes it to readDocument() and checks whether text comes back.
 * row() also runs readDocument() and fileSubtitle() on the same path, so the short read and the
 * full read must agree. Fixtures stay in the shared directories between rows, so each needs a
 * relative path of its own.
 */
#include "pages/files/file_rows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// How a fixture entry is made on disk.
enum class Kind {
    File, Folder, DanglingLink, Missing, Fifo, LinkToDevice, LinkToFifo, Oversized,
    LinkInside,  // a link to a document of the folder holding content
    LinkOutside, // a link to a file outside the folder holding content
    LinkToFolderOutside,
};

// ASCII, so one character is one UTF-16 unit and one UTF-8 byte, and all differ, so a cut in the
// wrong place changes the expected text.
const QString kLong = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"); // 36 units

// n may be at most 36: left() returns the whole string for anything larger, and the row would then
// test a shorter text than it says.
QByteArray units(int n)
{
    return kLong.left(n).toUtf8();
}

} // namespace

// Lets QtTest carry a Kind in a data column and fetch it again. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class FileRowsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A separate directory rather than a subfolder of m_dir, so that a link into it really leaves
    // the folder passed to buildRows() and readDocument().
    QTemporaryDir m_outside;

    // Creates one entry below m_dir and returns its absolute path, also for Missing, where nothing
    // is put there. Content matters only to File, LinkInside, LinkOutside and Oversized. Links and
    // FIFOs do not replace an existing entry, so reusing a relative path would leave the earlier
    // fixture in place.
    QString make(const QString &relative, Kind kind, const QByteArray &content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        switch (kind) {
        case Kind::File: {
            QFile file(path);
            // Opened without the Text flag, so the bytes reach the disk unchanged, including the
            // line breaks and invalid sequences that some rows depend on.
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
            break;
        }
        case Kind::Folder:
            QDir().mkpath(path);
            break;
        case Kind::DanglingLink:
            // No fixture is called "nowhere"; adding one would turn these links into working ones.
            QFile::link(m_dir.filePath(QStringLiteral("nowhere")), path);
            break;
        case Kind::Missing:
            break;
        case Kind::Fifo:
            ::mkfifo(QFile::encodeName(path).constData(), 0600);
            break;
        case Kind::LinkToDevice:
            QFile::link(QStringLiteral("/dev/zero"), path);
            break;
        case Kind::LinkToFifo: {
            const QString fifo = path + QStringLiteral(".fifo");
            ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
            QFile::link(fifo, path);
            break;
        }
        case Kind::LinkInside:
            // The target is a sibling with a longer name: "in.md" links to "in.md.target", which
            // holds the content.
            make(relative + QStringLiteral(".target"), Kind::File, content);
            QFile::link(path + QStringLiteral(".target"), path);
            break;
        case Kind::LinkOutside: {
            // Only the last path piece is kept, so "doc/lo.md" is stored as "lo.md"; two such rows
            // with the same file name in different folders would overwrite each other's target.
            const QString outside = m_outside.filePath(QFileInfo(path).fileName());
            QFile file(outside);
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
            QFile::link(outside, path);
            break;
        }
        case Kind::LinkToFolderOutside:
            QFile::link(m_outside.path(), path);
            break;
        case Kind::Oversized: {
            // Sparse: one byte past what a document may hold, without using the disk.
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                // The content goes in before the file grows to 268435457 bytes, so it forms the
                // start and the rest reads as zero bytes. To test a subtitle, it must itself be
                // longer than 33 units, or zeros would become part of the expected text.
                file.write(content);
                file.resize(256LL * 1024 * 1024 + 1);
            }
            break;
        }
        }
        return path;
    }

private Q_SLOTS:
    // When this fails QtTest runs none of the other tests, so they can rely on both directories
    // existing.
    void initTestCase() { QVERIFY(m_dir.isValid() && m_outside.isValid()); }

    // QtTest pairs this with row() by the "_data" suffix. Values must follow the column order and
    // types; content is wrapped in QByteArray because a bare literal would be stored as a QString.
    void row_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");

        const QString pair = QStringLiteral("\U0001F600"); // two UTF-16 code units
        const QString a31 = QString(31, QLatin1Char('a'));
        const QString a30 = QString(30, QLatin1Char('a'));
        const QString han = QString(40, QChar(0x6587)); // three UTF-8 bytes each

        // Names: cut at the first ".md" of the last path piece.
        QTest::newRow("a.md") << "a.md" << Kind::File << QByteArray("hi") << "a" << "hi";
        // The first ".md" starts at index 1, so everything from there on is dropped, ".bak"
        // included.
        QTest::newRow("x.md.bak") << "x.md.bak" << Kind::File << QByteArray("bak") << "x" << "bak";
        QTest::newRow("a.md.md") << "a.md.md" << Kind::File << QByteArray("twice") << "a" << "twice";
        QTest::newRow("sub-folder document") << "plans/todo.md" << Kind::File << QByteArray("- [ ] x") << "todo"
                                             << "- [ ] x";
        // Searching the whole path would cut inside "old.md"; the last piece, "a.txt", has no
        // ".md" and stays whole.
        QTest::newRow("folder in the name") << "old.md/a.txt" << Kind::File << QByteArray("t") << "a.txt" << "t";
        QTest::newRow("only .md") << ".md" << Kind::File << QByteArray("e") << "" << "e";
        QTest::newRow("backslash is no separator here") << "c\\d.md" << Kind::File << QByteArray("b") << "c\\d"
                                                        << "b";

        // Subtitles: longer than 33 units gives the first 32.
        QTest::newRow("empty text") << "empty.md" << Kind::File << QByteArray() << "empty" << "";
        // The next three rows pin the limit: 32 and 33 units appear whole, while 34 units shrink
        // to 32, so the longer text shows less.
        QTest::newRow("32 units") << "s32.md" << Kind::File << units(32) << "s32" << kLong.left(32);
        QTest::newRow("33 units shown whole") << "s33.md" << Kind::File << units(33) << "s33" << kLong.left(33);
        QTest::newRow("34 units cut to 32") << "s34.md" << Kind::File << units(34) << "s34" << kLong.left(32);
        QTest::newRow("100 KB cut to 32") << "big.md" << Kind::File << QByteArray(100 * 1024, 'z') << "big"
                                          << QString(32, QLatin1Char('z'));
        QTest::newRow("line breaks kept") << "lines.md" << Kind::File << QByteArray("# T\r\n\nbody\n") << "lines"
                                          << "# T\r\n\nbody\n";
        // The text is 40 units but 120 bytes. A prefix measured as 33 bytes would hold only 11 of
        // these characters, so the read must allow for multi-byte text.
        QTest::newRow("multi-byte text past the prefix")
            << "han.md" << Kind::File << han.toUtf8() << "han" << han.left(32);
        // A pair across the cut is left out whole rather than split.
        QTest::newRow("surrogate pair at the cut")
            << "pair.md" << Kind::File << (a31 + pair + QStringLiteral("b")).toUtf8() << "pair" << a31;
        // Here 30 + 2 + 2 makes 34 units, and the cut at 32 falls right after the pair, which is
        // kept. In the row before, 31 + 2 + 1 is also 34, but the cut would fall between the
        // halves, leaving 31 units.
        QTest::newRow("surrogate pair just before the cut")
            << "pair2.md" << Kind::File << (a30 + pair + QStringLiteral("bc")).toUtf8() << "pair2" << a30 + pair;
        // 31 + 2 is exactly 33 units, so nothing is cut and the pair survives.
        QTest::newRow("33 units ending in a pair")
            << "pair3.md" << Kind::File << (a31 + pair).toUtf8() << "pair3" << a31 + pair;

        // Faults: the row still shows.
        QTest::newRow("invalid UTF-8")
            << "bad.md" << Kind::File << QByteArray("ab\xff" "cd") << "bad" << QStringLiteral("ab\uFFFDcd");
        // Each of the 300 bytes decodes to one replacement character, so the length rule applies
        // to the decoded text and leaves 32.
        QTest::newRow("invalid UTF-8, long")
            << "badlong.md" << Kind::File << QByteArray(300, '\xfe') << "badlong" << QString(32, QChar(0xFFFD));
        // As decoding the whole file gives: one replacement per byte of the broken sequence.
        QTest::newRow("truncated sequence at the end")
            << "trunc.md" << Kind::File << QByteArray("abc\xe6\x96") << "trunc" << QStringLiteral("abc\uFFFD\uFFFD");
        QTest::newRow("unreadable: a folder") << "dir.md" << Kind::Folder << QByteArray() << "dir" << "";
        QTest::newRow("unreadable: dangling link") << "link.md" << Kind::DanglingLink << QByteArray() << "link"
                                                   << "";
        QTest::newRow("vanished") << "gone.md" << Kind::Missing << QByteArray() << "gone" << "";
        // Reading one of these would block or never end: the row shows with no text.
        QTest::newRow("not regular: a FIFO") << "fifo.md" << Kind::Fifo << QByteArray() << "fifo" << "";
        QTest::newRow("not regular: link to /dev/zero") << "zero.md" << Kind::LinkToDevice << QByteArray() << "zero"
                                                        << "";
        QTest::newRow("not regular: link to a FIFO") << "lfifo.md" << Kind::LinkToFifo << QByteArray() << "lfifo"
                                                     << "";
        // The folder is a boundary: a link may lead to another of its documents, never out.
        QTest::newRow("link to a document inside") << "in.md" << Kind::LinkInside << QByteArray("inside") << "in"
                                                   << "inside";
        // The link itself lies in the folder, so the empty subtitle depends on where it leads, not
        // on its own path.
        QTest::newRow("link to a file outside") << "out.md" << Kind::LinkOutside << QByteArray("private")
                                                << "out" << "";
        QTest::newRow("link to a folder outside") << "outdir.md" << Kind::LinkToFolderOutside << QByteArray()
                                                  << "outdir" << "";
        // Only the prefix is read, so size does not matter here.
        QTest::newRow("huge sparse document") << "huge.md" << Kind::Oversized << units(36) << "huge" << kLong.left(32);
    }
    void row()
    {
        QFETCH(QString, relative);
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        const QString path = make(relative, kind, content);
        const QList<FileRow> rows = buildRows(m_dir.path(), {path});
        // Must come before the first() calls, which need a non-empty list; a failed QCOMPARE
        // returns from the test.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().path, path);
        QCOMPARE(rows.first().title, title);
        QCOMPARE(rows.first().subtitle, subtitle);
        // The prefix gives what the whole text gives.
        if (kind == Kind::Oversized)
            return;
        // The full read is stricter than the row: broken UTF-8 gives no text here, while the
        // subtitle shows replacement characters. An empty optional therefore skips the comparison
        // instead of failing.
        const std::optional<QString> whole = ::readDocument(m_dir.path(), path);
        if (whole)
            QCOMPARE(fileSubtitle(*whole), subtitle);
        if (kind == Kind::LinkOutside)
            QVERIFY(!whole);
    }

    void rowsKeepTheListOrderAndDuplicates()
    {
        const QString b = make(QStringLiteral("order/b.md"), Kind::File, "B");
        const QString a = make(QStringLiteral("order/a.md"), Kind::File, "A");
        const QString bad = make(QStringLiteral("order/bad.md"), Kind::Folder, {});
        // Neither sorted nor unique, with an unreadable folder in the middle: sorting, merging or
        // skipping entries would each change the joined titles.
        const QList<FileRow> rows = buildRows(m_dir.path(), {b, bad, a, b});
        QStringList titles;
        for (const FileRow &r : rows)
            titles << r.title + QLatin1Char(':') + r.subtitle;
        QCOMPARE(titles, QStringList({"b:B", "bad:", "a:A", "b:B"}));
    }

    void emptyList() { QVERIFY(buildRows(m_dir.path(), {}).isEmpty()); }

    void wholeDocument_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::newRow("text") << "doc/t.md" << Kind::File << QByteArray("# Title\n\u00e9\xe6\x96\x87") << true;
        // An empty document is a successful read of empty text, which the optional keeps distinct
        // from a failed one.
        QTest::newRow("empty") << "doc/e.md" << Kind::File << QByteArray() << true;
        // 0xC3 starts a two-byte sequence, but "(" cannot continue it, so the whole document is
        // refused rather than repaired.
        QTest::newRow("invalid UTF-8") << "doc/i.md" << Kind::File << QByteArray("ok\xc3(") << false;
        QTest::newRow("truncated at the end") << "doc/tr.md" << Kind::File << QByteArray("ok\xe6\x96") << false;
        QTest::newRow("folder") << "doc/f.md" << Kind::Folder << QByteArray() << false;
        QTest::newRow("dangling link") << "doc/l.md" << Kind::DanglingLink << QByteArray() << false;
        QTest::newRow("missing") << "doc/m.md" << Kind::Missing << QByteArray() << false;
        // Opening a FIFO for reading normally waits for a writer, and none exists here, so a
        // regression would show up as a hang rather than a failed comparison.
        QTest::newRow("FIFO") << "doc/p.md" << Kind::Fifo << QByteArray() << false;
        QTest::newRow("link to /dev/zero") << "doc/z.md" << Kind::LinkToDevice << QByteArray() << false;
        QTest::newRow("link to a FIFO") << "doc/lp.md" << Kind::LinkToFifo << QByteArray() << false;
        QTest::newRow("larger than 256 MB") << "doc/h.md" << Kind::Oversized << QByteArray("big") << false;
        QTest::newRow("link to a document inside") << "doc/li.md" << Kind::LinkInside << QByteArray("in") << true;
        QTest::newRow("link to a file outside") << "doc/lo.md" << Kind::LinkOutside << QByteArray("private")
                                                << false;
    }
    void wholeDocument()
    {
        QFETCH(QString, relative);
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        const std::optional<QString> text = ::readDocument(m_dir.path(), make(relative, kind, content));
        // Checked before the text is dereferenced below, since a failure leaves the function while
        // the optional may still be empty.
        QCOMPARE(text.has_value(), readable);
        if (readable)
            QCOMPARE(*text, QString::fromUtf8(content));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(FileRowsTest)
#include "tst_file_rows.moc"
