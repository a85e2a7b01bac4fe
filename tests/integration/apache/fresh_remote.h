#pragma once

#include "apache_fixture.h"

#include "webdav/connection.h"

#include <QCoroTask>
#include <QTest>

// Makes a fresh, empty folder below /basic/ or /digest/; its URL, or empty on failure.
inline QString makeFreshRemote(const ApacheFixture &apache, const QString &kind, QString *folderOut = nullptr)
{
    const QString folder = ApacheFixture::freshFolder(kind);
    webdav::Connection setup(webdav::Account{apache.url(QLatin1Char('/') + kind + QLatin1Char('/')),
                                             ApacheFixture::user(), ApacheFixture::password()});
    auto making = setup.request("MKCOL", folder.section(QLatin1Char('/'), 2));
    if (QCoro::waitFor(making).status != 201)
        return {};
    if (folderOut)
        *folderOut = folder;
    return apache.url(folder);
}

// The data column "kind" of a test that runs once per authentication scheme.
inline void addAuthKinds()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("basic") << QStringLiteral("basic");
    QTest::newRow("digest") << QStringLiteral("digest");
}
