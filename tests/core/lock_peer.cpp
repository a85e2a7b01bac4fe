// Another user's program for the lock tests: takes the lock at every name it is given and
// listens there, saying what it holds and every file it is handed. A folder named in a
// path is made and left open to everyone, as a careless or hostile user would leave it.
#include "system/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    std::vector<std::unique_ptr<SingleInstance>> held;
    for (const QString &name : QCoreApplication::arguments().mid(1)) {
        if (name.contains(QLatin1Char('/'))) {
            const QString folder = QFileInfo(name).path();
            if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)))
                say(QStringLiteral("no folder ") + folder);
        }
        auto instance = std::make_unique<SingleInstance>(name);
        say((instance->tryBecomePrimary() ? QStringLiteral("primary ") : QStringLiteral("taken ")) + name);
        QObject::connect(instance.get(), &SingleInstance::activated, &application,
                         [](const QString &file) { say(QStringLiteral("got ") + file); });
        held.push_back(std::move(instance));
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
