/*
 * Runs the built program as a child process inside a throwaway home folder and watches it from
 * outside through X command-line tools. The constructor seeds that folder, environment() points
 * the program's configuration, data and runtime paths into it, and start() launches it.
 * waitForWindow() must follow start(), because it searches by the child's process id; the id it
 * returns is what geometryOf() and title() take. storedSettings() reads back the same file that
 * the constructor may have written, so a test can compare what went in with what the program
 * saved.
 */
#include "window_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

QString xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    // Blocks for up to ten seconds. Neither a failed start nor an exit code is reported, so an
    // empty string can mean no match or no result at all.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

RunningApp::RunningApp(const QJsonObject &settings, const QString &language)
    : m_language(language)
{
    QDir().mkpath(m_home.filePath(QStringLiteral("Documents")));
    // With empty settings no file is created, so the program starts without a stored
    // configuration.
    if (!settings.isEmpty()) {
        QDir().mkpath(m_home.filePath(QStringLiteral(".config/Quilvar")));
        QFile file(m_home.filePath(QStringLiteral(".config/Quilvar/settings.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
    }
}

RunningApp::~RunningApp()
{
    // The child is ended and waited for before the members are destroyed, so it no longer writes
    // into m_home while that folder is being deleted.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QProcessEnvironment RunningApp::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), m_language);
    // Cuts the encoding off: "en_US.UTF-8" becomes "en_US".
    env.insert(QStringLiteral("LANGUAGE"), m_language.section(QLatin1Char('.'), 0, 0));
    // LC_ALL and LC_MESSAGES take precedence over LANG, so values inherited from the machine would
    // defeat m_language.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    // No Secret Service here: start-up must complete without one. An address that leads
    // nowhere, since with none at all D-Bus would start a session bus on the X display
    // and a keyring there would put its unlock prompt over the window.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
    QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
    // A runtime directory has to be accessible to its owner alone.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    return env;
}

bool RunningApp::start(const QStringList &arguments)
{
    m_process.setProcessEnvironment(environment());
    m_process.setWorkingDirectory(m_home.path());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QUILVAR_BINARY), arguments);
    // True means only that the process runs; its window may come later.
    return m_process.waitForStarted(10000);
}

int RunningApp::startAgain(const QStringList &arguments)
{
    QProcess later;
    later.setProcessEnvironment(environment());
    later.setWorkingDirectory(m_home.path());
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(QStringLiteral(QUILVAR_BINARY), arguments);
    // A start that fails also lands here, so -1 covers that, a timeout and, below, a crash.
    if (!later.waitForFinished(15000)) {
        later.kill();
        later.waitForFinished(5000);
        return -1;
    }
    return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
}

QString RunningApp::waitForWindow(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const QString pid = QString::number(m_process.processId());
    // Both loops read the same timer, so timeoutMs bounds the search and the wait for painting
    // together.
    while (timer.elapsed() < timeoutMs) {
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
        if (!ids.isEmpty()) {
            const QString window = ids.split(QLatin1Char('\n')).last();
            // Mapped is not painted: wait for the white bottom bar, which every state shows.
            const QRect g = geometry(window);
            // The sample point is 100 pixels in and 20 above the bottom edge: a window of 800x600
            // at (0, 0) is probed at (100, 580).
            while (timer.elapsed() < timeoutMs) {
                const QImage shot = screenshot();
                const QPoint bar(g.x() + 100, g.y() + g.height() - 20);
                if (g.isValid() && shot.rect().contains(bar) && shot.pixelColor(bar) == QColor(Qt::white))
                    return window;
                QThread::msleep(50);
            }
            return {};
        }
        QThread::msleep(100);
    }
    return {};
}

QRect RunningApp::geometryOf(const QString &window)
{
    // Moving an edge keeps the size and setting a size keeps the top left corner, so the order of
    // the lines does not matter. Without output the rectangle stays invalid.
    QRect r;
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const int v = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            r.moveLeft(v);
        else if (line.startsWith(QLatin1String("Y=")))
            r.moveTop(v);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            r.setWidth(v);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            r.setHeight(v);
    }
    return r;
}

QString RunningApp::title(const QString &window) const
{
    return xdotool({QStringLiteral("getwindowname"), window});
}

QImage RunningApp::screenshot() const
{
    const QString path = m_home.filePath(QStringLiteral("shot.png"));
    // Captures the whole root window, so pixel positions are screen coordinates, as geometryOf()
    // gives them.
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

QJsonObject RunningApp::storedSettings() const
{
    QFile file(m_home.filePath(QStringLiteral(".config/Quilvar/settings.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
