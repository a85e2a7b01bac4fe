// Reading 207 Multi-Status bodies of a depth-1 PROPFIND on /Quilvar/.
#include "webdav/listing.h"

#include <QTest>

using namespace webdav;

namespace {

// One <response> in the D: prefix with a 200 propstat.
QByteArray response(const QByteArray &href, bool folder)
{
    // The href goes in as it is, neither percent-encoded nor XML-escaped, so rows can pass broken
    // escapes and raw bytes. A file is marked by an empty resourcetype, a folder by a collection
    // element inside it.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>"
        + (folder ? "<D:collection/>" : "") + "</D:resourcetype></D:prop>"
        + "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses
        + "</D:multistatus>";
}

// The entry for the listed folder itself, which a depth-1 reply includes. It comes first in the
// bodies and is expected to be left out of the results.
const QByteArray kSelf = response("/dav/Quilvar/", true);

} // namespace

// Feeds whole reply bodies to the parser, one table for those it must read and one for those it
// must refuse. The folder asked for is always /Quilvar/, while many hrefs carry a server prefix
// such as /dav, so the rows also show that paths are rebuilt from the requested folder and not
// copied from the href.
class TestWebdavListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The names and paths columns run in parallel, in the order of the responses. A path is the
    // requested folder plus the decoded last segment of the href: /dav/Quilvar/a%20b.md gives the
    // name "a b.md" and the path "/Quilvar/a b.md". Folders get a closing slash in the path but
    // not in the name.
    void readsListings_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("paths");

        // Two prefixes stand for the same namespace inside one response, resourcetype under lp1
        // and collection under D. Matching on the literal prefix would miss one of them. The last
        // entry is a folder despite its .md name, so the type must come from the collection
        // element.
        QTest::newRow("apache style, lp1 properties beside")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
            "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
            "<D:href>/dav/Quilvar/</D:href>\n"
            "<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop>\n"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
            "</D:response>\n"
            "<D:response xmlns:lp1=\"DAV:\"><D:href>/dav/Quilvar/a%20b.md</D:href>\n"
            "<D:propstat><D:prop><lp1:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
            "</D:response>\n"
            "<D:response xmlns:lp1=\"DAV:\"><D:href>/dav/Quilvar/old.md/</D:href>\n"
            "<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
            "</D:response>\n"
            "</D:multistatus>")
            << QStringList{"a b.md", "old.md"} << QStringList{"/Quilvar/a b.md", "/Quilvar/old.md/"};

        // The second propstat reports a property the server lacks. Having no resourcetype is no
        // error there, because its status is 404 and not 200. The hrefs are full URLs, of which
        // only the last path segment counts.
        QTest::newRow("default namespace, full URLs, 404 propstat beside")
            << QByteArray("<multistatus xmlns=\"DAV:\">\n"
            "<response><href>https://example.org/remote.php/dav/files/u/Quilvar/</href>\n"
            "<propstat><prop><resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>\n"
            "<propstat><prop><getetag/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response>\n"
            "<response><href>https://example.org/remote.php/dav/files/u/Quilvar/%E4%B8%AD%E6%96%87.md</href>\n"
            "<propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>\n"
            "</multistatus>")
            << QStringList{"中文.md"} << QStringList{"/Quilvar/中文.md"};

        // The status comes before the prop here, so the parser can't judge a prop until its
        // propstat has ended. A plus sign is a literal character in a path, not a space, and %2b
        // decodes to the same sign. The folder's own href lacks its closing slash and is still
        // recognised as the first entry.
        QTest::newRow("other prefixes, lower-case escapes, plus stays")
            << QByteArray("<x:multistatus xmlns:x=\"DAV:\"><x:response><x:href>/Quilvar</x:href>\n"
            "<x:propstat><x:status>HTTP/1.1 200 OK</x:status><x:prop><x:resourcetype><x:collection/></x:resourcetype></x:prop></x:propstat>\n"
            "</x:response><x:response><x:href>/Quilvar/a+b%2bc%e4%b8%ad.md</x:href>\n"
            "<x:propstat><x:status>HTTP/1.1 200 OK</x:status><x:prop><x:resourcetype/></x:prop></x:propstat></x:response></x:multistatus>")
            << QStringList{"a+b+c中.md"} << QStringList{"/Quilvar/a+b+c中.md"};

        QTest::newRow("unprefixed, no namespace at all")
            << QByteArray("<multistatus><response><href>/dav/Quilvar/</href><propstat><prop><resourcetype>"
            "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>\n"
            "<response><href>/dav/Quilvar/x.md</href><propstat><prop><resourcetype/></prop>"
            "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << QStringList{"x.md"} << QStringList{"/Quilvar/x.md"};

        // Elements are accepted by local name even in a foreign namespace, so x.md is listed
        // beside y.md.
        QTest::newRow("responses in a foreign prefix's namespace, beside DAV ones")
            << multistatus(kSelf + "<o:response xmlns:o=\"urn:other\"><o:href>/dav/Quilvar/x.md</o:href><o:propstat>"
                           "<o:prop><o:resourcetype/></o:prop><o:status>HTTP/1.1 200 OK</o:status></o:propstat>"
                           "</o:response>" + response("/dav/Quilvar/y.md", false))
            << QStringList{"x.md", "y.md"} << QStringList{"/Quilvar/x.md", "/Quilvar/y.md"};

        // A strict namespace-aware reader reports an undeclared prefix as an error, so this body
        // is readable only if prefixes are not resolved that way.
        QTest::newRow("a prefix never declared")
            << QByteArray("<z:multistatus><z:response><z:href>/Quilvar/</z:href><z:propstat><z:prop><z:resourcetype>"
            "<z:collection/></z:resourcetype></z:prop><z:status>HTTP/1.1 200 OK</z:status></z:propstat></z:response>"
            "<z:response><z:href>/Quilvar/sub/</z:href><z:propstat><z:prop><z:resourcetype><z:collection/>"
            "</z:resourcetype></z:prop><z:status>HTTP/1.1 200 OK</z:status></z:propstat></z:response></z:multistatus>")
            << QStringList{"sub"} << QStringList{"/Quilvar/sub/"};

        // With no propstat there is no type to read, and the entry is skipped without failing the
        // rest of the listing.
        QTest::newRow("a foreign response without propstat adds nothing")
            << multistatus(kSelf + "<o:response xmlns:o=\"urn:other\"><o:href>/dav/Quilvar/x.md</o:href></o:response>"
                           + response("/dav/Quilvar/y.md", false))
            << QStringList{"y.md"} << QStringList{"/Quilvar/y.md"};

        // Decoding happens before the last segment is taken: a%2Fb.md becomes a/b.md and ends as
        // b.md. An href of just "/" has no segment, so the slash itself is the name and the path
        // gets two. Whether such names may be used is for the caller to decide.
        QTest::newRow("names that need the sync's rules are still read")
            << multistatus(kSelf + response("/dav/Quilvar/a%5Cb.md", false) + response("/dav/Quilvar/..", false)
                           + response("/", false) + response("/dav/Quilvar/a%2Fb.md", false))
            << QStringList{"a\\b.md", "..", "/", "b.md"}
            << QStringList{"/Quilvar/a\\b.md", "/Quilvar/..", "/Quilvar//", "/Quilvar/b.md"};

        // Control characters are the sync's to refuse; the listing reports them as sent.
        QTest::newRow("NUL and control characters decoded as sent")
            << multistatus(kSelf + response("/dav/Quilvar/README%00.md", false)
                           + response("/dav/Quilvar/%2Ebashrc%00.md", false) + response("/dav/Quilvar/a%09b.md", false))
            << QStringList{QStringLiteral("README") + QChar(0) + QStringLiteral(".md"),
                           QStringLiteral(".bashrc") + QChar(0) + QStringLiteral(".md"), "a\tb.md"}
            << QStringList{QStringLiteral("/Quilvar/README") + QChar(0) + QStringLiteral(".md"),
                           QStringLiteral("/Quilvar/.bashrc") + QChar(0) + QStringLiteral(".md"), "/Quilvar/a\tb.md"};

        // A folder with nothing in it is a valid listing with no entries, unlike a body with no
        // responses, which is rejected.
        QTest::newRow("only the folder") << multistatus(kSelf) << QStringList{} << QStringList{};
    }
    void readsListings()
    {
        QFETCH(QByteArray, body);
        const Listing listing = parseListing(body, QStringLiteral("/Quilvar/"));
        // On failure the parser's own message is printed, which tells a parse error from a wrong
        // name or path.
        QVERIFY2(listing.ok, qPrintable(listing.error));
        QStringList names, paths;
        for (const Entry &e : listing.entries) {
            names.append(e.name);
            paths.append(e.remotePath);
        }
        QTEST(names, "names");
        QTEST(paths, "paths");
    }

    // Apart from the first four, each row puts one fault after a good folder entry, so the refusal
    // can only come from that fault. A single bad response must fail the whole listing, since
    // dropping it would make a remote file look absent.
    void rejectsListings_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The second response is well-formed, so the missing collection in the first is what has
        // to be noticed.
        QTest::newRow("first entry is not a folder") << multistatus(response("/dav/Quilvar/", false) + response("/a.md", false));
        QTest::newRow("no entries") << multistatus("");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("not well-formed") << QByteArray("<D:multistatus xmlns:D=\"DAV:\"><D:response>");
        // The row has a percent sign followed by characters that are not hex digits; the next has
        // one with a single digit before the string ends.
        QTest::newRow("bad escape") << multistatus(kSelf + response("/a%zz.md", false));
        QTest::newRow("escape cut short") << multistatus(kSelf + response("/a.md%4", false));
        // The escape itself is valid, but the byte FF can't occur in UTF-8. The next row sends the
        // same byte unescaped, which has to be caught before or during XML decoding.
        QTest::newRow("escaped bytes not UTF-8") << multistatus(kSelf + response("/a%ff.md", false));
        QTest::newRow("raw bytes not UTF-8") << multistatus(kSelf + response("/a\xff.md", false));
        // Two hrefs leave it open which resource the properties describe, so neither is picked.
        QTest::newRow("two hrefs") << multistatus(kSelf + "<D:response><D:href>/a.md</D:href><D:href>/b.md</D:href>\n"
            "<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
        QTest::newRow("no href") << multistatus(kSelf + "<D:response>\n"
            "<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
        // Without a status it is unknown whether the properties were found, so success is not
        // assumed.
        QTest::newRow("propstat without status") << multistatus(kSelf + "<D:response><D:href>/a.md</D:href>\n"
            "<D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>");
        QTest::newRow("propstat with two statuses") << multistatus(kSelf + "<D:response><D:href>/a.md</D:href>\n"
            "<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
        // Under a 200 status the resourcetype is required, because without it a folder could pass
        // for a file. The same gap under a 404 is accepted in the readable listings.
        QTest::newRow("prop without resourcetype") << multistatus(kSelf + "<D:response><D:href>/a.md</D:href>\n"
            "<D:propstat><D:prop><D:getetag>x</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
        QTest::newRow("prop with two resourcetypes") << multistatus(kSelf + "<D:response><D:href>/a.md</D:href>\n"
            "<D:propstat><D:prop><D:resourcetype/><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
    }
    void rejectsListings()
    {
        QFETCH(QByteArray, body);
        const Listing listing = parseListing(body, QStringLiteral("/Quilvar/"));
        QVERIFY(!listing.ok);
        QVERIFY(!listing.error.isEmpty());
        // No entries may come back with an error, so a caller can't mistake a partial result for a
        // complete listing.
        QVERIFY(listing.entries.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWebdavListing)
#include "tst_webdav_listing.moc"
