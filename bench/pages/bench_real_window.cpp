// Typing into the real program: the quilvar binary is started from exec on the xcb
// platform (an Xvfb of its own when DISPLAY is unset) with a mixed GFM draft of 10 KB,
// 1 MB, 5 MB and 20 MB in a temporary HOME, and keys are sent through XTest. Each key is
// timed from the moment it is sent to the X server's first damage of the editor's half of
// the window (the typed character's echo) and of the preview's half (the preview's
// repaint of the changed region), as X Damage reports them to this process.
//
// Beside those: the same keystrokes inside this process on the offscreen platform (key
// event to the preview's paint event), the whole-text references measured here in the
// same run (QTextDocument::setMarkdown + layout, and our own parse + model + layout of the
// whole text), the program's main-thread CPU per edit (its schedstat run time), its
// resident memory (VmRSS, VmHWM) empty and with each size loaded, and start-up from exec
// to the first preview paint of the 10 KB and 1 MB drafts (the program prints the moment
// when QUILVAR_BENCH_FIRST_PAINT is set), beside the floor under it: a bare window started
// the same way; and start-up on a session bus of its own with a keyring that never answers,
// beside the same without one.
//
// Arguments: optional sizes in KB ("10 1024") to run only those, or "keys" beside them for
// the program's keys alone (no offscreen keys, whole-text references or start-up), or
// "start" for the start-up figure alone, or "inputs" (and optionally part of one input's
// name) for keys in inputs slow to parse or lay out, each beside a same-run reference: the
// mixed text with link reference definitions against it without them, the rest against
// the mixed 1 MB text. QUILVAR_BIN overrides the program to start.
#include "bench_document.h"
#include "window_bench.h"
#include "pages/app_theme.h"
#include "pages/home/editor_field.h"
#include "pages/restart_interface.h"
#include "pages/restart_wrapper.h"
#include "preview/markdown_view.h"
#include "preview/style_sheet.h"
#include "system/credential_store.h"
#include "system/preferences.h"
#include "theme/app_font.h"
#include "utils/app_state.h"
#include "utils/preboot.h"
#include "x_session.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWidget>
#include <QTimer>
#include <QPainter>

#include <X11/keysym.h>

#include <fcntl.h>
#include <time.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

extern char **environ;

namespace {

using Clock = XSession::Clock;
constexpr int kKeys = 40;

struct Goal
{
    qsizetype bytes;
    const char *name;
    double previewMs;   // key to repainted preview, median
};
constexpr double kEchoGoalMs = 5;
constexpr double kCpuGoalMs = 5;
constexpr double kRssGoalMb = 300;
// Start-up from exec to the first preview paint, against a bare window in the same run.
constexpr double kStartGoal10Kb = 1.5;
constexpr double kStartGoal1Mb = 2.0;
// A keyring that never answers against none at all.
constexpr double kSilentKeyringGoal = 1.2;
const Goal kSizes[] = {
    {10 << 10, "10 KB", 8},
    {1 << 20, "1 MB", 16},
    {5 << 20, "5 MB", 20},
    {20 << 20, "20 MB", 33},
};

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- The program as its own process ------------------------------------------------

// The main thread's time on a CPU, in ns, from the scheduler's statistics.
qint64 threadCpuNs(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readLine(64).split(' ').value(0).trimmed().toLongLong();
}

// VmRSS and VmHWM in MB.
std::pair<double, double> memoryMb(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = -1, hwm = -1;
    if (!f.open(QIODevice::ReadOnly))
        return {rss, hwm};
    for (const QByteArray &line : f.readAll().split('\n')) {
        const double kb = line.mid(6).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("VmRSS:"))
            rss = kb / 1024;
        else if (line.startsWith("VmHWM:"))
            hwm = kb / 1024;
    }
    return {rss, hwm};
}

struct Child
{
    pid_t pid = -1;
    int out = -1;   // the program's standard output
};

// The program in a fresh HOME whose store holds the draft, first run done and agreed; or,
// with a mode, this benchmark started again in that mode.
using Environment = std::vector<std::pair<const char *, QByteArray>>;

Child spawnProgram(const QTemporaryDir &home, const QString &draft, const std::string &display,
                   const char *mode = nullptr, const Environment &extra = {})
{
    const QString config = home.filePath(QStringLiteral(".config/Quilvar"));
    QDir().mkpath(config);
    QDir().mkpath(home.filePath(QStringLiteral("Documents")));
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QJsonObject settings{{QStringLiteral("first_boot"), false},
                         {QStringLiteral("first_boot_user"), false},
                         {QStringLiteral("lang"), QStringLiteral("en")},
                         {QStringLiteral("mds"), draft}};
    QFile file(config + QStringLiteral("/settings.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(settings).toJson()) < 0 || !file.flush())
        qFatal("cannot write the settings");
    file.close();

    // The font cache stays the user's: a new one would be built at every start.
    const QByteArray cache = qEnvironmentVariableIsSet("XDG_CACHE_HOME") ? qgetenv("XDG_CACHE_HOME")
                                                                         : qgetenv("HOME") + "/.cache";
    Environment overrides = {
        {"HOME", home.path().toUtf8()},
        {"XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8()},
        {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8()},
        {"XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8()},
        {"XDG_CACHE_HOME", cache},
        {"DISPLAY", QByteArray::fromStdString(display)},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QUILVAR_BENCH_FIRST_PAINT", "1"},
    };
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto &[key, value] : overrides)
            replaced = replaced || entry.rfind(std::string(key) + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[key, value] : overrides)
        env.push_back(std::string(key) + "=" + value.toStdString());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe");
    const std::string log = home.filePath(QStringLiteral("stderr.log")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, home.path().toLocal8Bit().constData());
    std::string program = mode ? QCoreApplication::applicationFilePath().toStdString()
                               : qEnvironmentVariable("QUILVAR_BIN", QStringLiteral(QUILVAR_BINARY)).toStdString();
    std::string modeArgument = mode ? mode : "";
    char *argv[] = {program.data(), mode ? modeArgument.data() : nullptr, nullptr};
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        qFatal("cannot start %s", program.c_str());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// The steady-clock moment the program printed for its first preview paint, or none.
std::optional<Clock::time_point> firstPreviewPaint(const Child &child, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = Clock::now() + timeout;
    pollfd p{child.out, POLLIN, 0};
    char c = 0;
    while (Clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(child.out, &c, 1) != 1)
            return std::nullopt;
        if (c != '\n') {
            line += c;
            continue;
        }
        long long ns = 0;
        if (std::sscanf(line.c_str(), "first-preview-paint %lld", &ns) == 1)
            return Clock::time_point(std::chrono::nanoseconds(ns));
        line.clear();
    }
    return std::nullopt;
}

// The editor's document for a long draft is still being built on its worker: until it is
// in, the editor holds the keys, and the first key would be timed with the load.
bool editorBuilding(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "editor document")
            return true;
    }
    return false;
}

// Waits until the program's main thread has been idle for a while (under half a
// millisecond of CPU in 50 ms) and the editor holds the whole draft.
void settle(pid_t pid, XSession &x, std::chrono::milliseconds cap = std::chrono::seconds(60))
{
    const auto deadline = Clock::now() + cap;
    qint64 before = threadCpuNs(pid);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        x.drain();
        const qint64 now = threadCpuNs(pid);
        if (now < 0 || (now - before < 500000 && !editorBuilding(pid)))
            return;
        before = now;
    }
}

void stop(Child &child)
{
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0)
        close(child.out);
    child = {};
}

struct RealFigures
{
    double startMs = -1;
    double rssMb = -1, hwmMb = -1;              // loaded, before typing
    double typedRssMb = -1, typedHwmMb = -1;    // after the keys
    std::vector<double> echo, preview;
    std::vector<double> cpu;   // main-thread CPU of each key, until the program was idle again
    int missedEcho = 0, missedPreview = 0;
    double cpuPerEditMs = -1;
    // Each key on its own, the first beside the later ones: main-thread CPU from the key
    // to the program's idle again, its echo, and resident memory around the first.
    std::vector<double> keyEchoMs;
    double rssBeforeFirstMb = -1, rssAfterFirstMb = -1;
    bool ok = false;
};

// Where the keys go: from the start of the text, down `down` lines, to the end of that
// line, then `left` characters back.
struct Place
{
    int down = 2;
    int left = 0;
};

void progress(const char *step)
{
    if (qEnvironmentVariableIsSet("QUILVAR_BENCH_VERBOSE"))
        std::fprintf(stderr, "[bench_real_window] %s\n", step);
}

RealFigures runProgram(XSession &x, const QString &draft, bool type, Place place = {}, int keys = kKeys,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    RealFigures f;
    QTemporaryDir home;
    const Clock::time_point started = Clock::now();
    Child child = spawnProgram(home, draft, x.display());
    if (!draft.isEmpty()) {
        if (const auto painted = firstPreviewPaint(child, std::chrono::seconds(120)))
            f.startMs = msBetween(started, *painted);
    }
    progress("started");
    if (!x.findWindowOf(child.pid, std::chrono::seconds(120))) {
        QFile log(home.filePath(QStringLiteral("stderr.log")));
        std::fprintf(stderr, "the program showed no window; its messages:\n%s\n",
                     log.open(QIODevice::ReadOnly) ? log.read(4096).constData() : "");
        stop(child);
        return f;
    }
    progress("window found");
    settle(child.pid, x, std::chrono::seconds(300));
    progress("settled");
    std::tie(f.rssMb, f.hwmMb) = memoryMb(child.pid);

    if (type) {
        // Into the editor (the right half), then to the first paragraph, which the
        // preview shows at its top.
        const int split = x.windowWidth() / 2;
        x.focusAndClick(x.windowWidth() * 3 / 4, x.windowHeight() / 3);
        settle(child.pid, x);
        x.tapKey(XK_Home, true);
        for (int i = 0; i < place.down; ++i)
            x.tapKey(XK_Down);
        x.tapKey(XK_End);
        for (int i = 0; i < place.left; ++i)
            x.tapKey(XK_Left);
        settle(child.pid, x);

        progress("typing");
        f.rssBeforeFirstMb = memoryMb(child.pid).first;
        const qint64 cpuBefore = threadCpuNs(child.pid);
        for (int i = 0; i < keys; ++i) {
            x.drain();
            const qint64 keyCpu = threadCpuNs(child.pid);
            const XSession::Repaints seen = x.typeAndWatch(XK_a + i % 26, split, timeout);
            f.keyEchoMs.push_back(seen.editorMs);
            if (seen.editorMs >= 0)
                f.echo.push_back(seen.editorMs);
            else
                ++f.missedEcho;
            if (seen.previewMs >= 0)
                f.preview.push_back(seen.previewMs);
            else
                ++f.missedPreview;
            settle(child.pid, x);
            f.cpu.push_back(double(threadCpuNs(child.pid) - keyCpu) / 1e6);
            if (i == 0)
                f.rssAfterFirstMb = memoryMb(child.pid).first;
        }
        f.cpuPerEditMs = double(threadCpuNs(child.pid) - cpuBefore) / 1e6 / keys;
        std::tie(f.typedRssMb, f.typedHwmMb) = memoryMb(child.pid);
    }
    stop(child);
    f.ok = true;
    return f;
}

// ---- Inside this process, on the offscreen platform --------------------------------

struct OffscreenFigures
{
    std::vector<double> echo, preview;
};

OffscreenFigures typeOffscreen(RestartWrapper &window, const QString &text)
{
    OffscreenFigures f;
    app().previewMds = text;
    restartInterface(window.root());
    (void)QTest::qWaitFor([&] {
        auto *e = window.findChild<EditorField *>(QStringLiteral("editor"));
        return e && e->document()->characterCount() > text.size();
    }, 60000);
    auto *editor = window.findChild<EditorField *>(QStringLiteral("editor"));
    auto *preview = window.findChild<markdown::MarkdownView *>(QStringLiteral("preview"));
    if (!editor || !preview)
        return f;
    bench::settle();
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(int(text.indexOf(QStringLiteral("(https://example.org)"))));
    editor->setTextCursor(cursor);
    bench::settle();
    QElapsedTimer timer;
    timer.start();
    bench::PaintProbe editorProbe(editor->viewport(), &timer);
    bench::PaintProbe previewProbe(preview->viewport(), &timer);
    for (int i = 0; i < kKeys; ++i) {
        editorProbe.paintedMs = previewProbe.paintedMs = -1;
        timer.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(u'a' + i % 26)));
        QApplication::sendEvent(editor, &press);
        (void)bench::spinUntil([&] { return previewProbe.paintedMs >= 0 && editorProbe.paintedMs >= 0; }, 10000);
        if (previewProbe.paintedMs >= 0)
            f.preview.push_back(previewProbe.paintedMs);
        if (editorProbe.paintedMs >= 0)
            f.echo.push_back(editorProbe.paintedMs);
        bench::settle();
    }
    app().previewMds = QString();
    restartInterface(window.root());
    bench::settle();
    return f;
}

// Main-thread CPU time rather than wall time: the machine is shared, and the reference
// runs for minutes.
struct WholeText
{
    double ours = -1;            // parse + model + layout of every block
    double qtMarkdown = -1;      // QTextDocument::setMarkdown + layout; -1: over the limit
};

constexpr auto kReferenceLimit = std::chrono::seconds(300);

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
constexpr int kPreviewWidth = 539;

// The reference in a process of its own: QTextDocument::setMarkdown grows faster than the
// text with the number of tables, and a process can be stopped at a time limit. Prints
// the milliseconds it took and leaves without tearing the document down, which takes
// longer still.
[[noreturn]] void referenceOnly(qsizetype bytes)
{
    const QString text = bench::mixedDocument(bytes);
    const markdown::StyleSheet style = markdown::StyleSheet::make(1);
    auto *doc = new QTextDocument;
    doc->setDefaultFont(style.body);
    doc->setTextWidth(kPreviewWidth - 32);
    const double start = threadCpuMs();
    doc->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    const bool empty = doc->documentLayout()->documentSize().isEmpty();
    std::printf("%s %.3f\n", empty ? "empty" : "ms", threadCpuMs() - start);
    std::fflush(stdout);
    _exit(0);
}

double referenceMs(qsizetype bytes)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::string flag = "--qtextdocument";
    std::string size = std::to_string(bytes);
    char *argv[] = {self.data(), flag.data(), size.data(), nullptr};
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    double ms = -1;
    if (started) {
        pollfd p{fds[0], POLLIN, 0};
        char line[64] = {};
        if (poll(&p, 1, int(std::chrono::milliseconds(kReferenceLimit).count())) > 0
            && read(fds[0], line, sizeof line - 1) > 0)
            std::sscanf(line, "ms %lf", &ms);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return ms;
}

WholeText wholeText(const QString &text, qsizetype bytes, int width)
{
    WholeText w;
    {
        markdown::MarkdownView view;
        view.resize(width, 680);
        view.show();
        bench::settle();
        const double start = threadCpuMs();
        view.setMarkdown(text);
        while (view.layoutPending())
            QCoreApplication::processEvents();
        w.ours = threadCpuMs() - start;
    }
    w.qtMarkdown = referenceMs(bytes);
    return w;
}

// ---- Inputs slow to parse or lay out -----------------------------------------------

struct Input
{
    const char *name;
    QString text;
    Place place;
    const char *against;   // the row this one is compared with
};

std::vector<Input> slowInputs()
{
    std::vector<Input> in;
    const QString small = bench::mixedDocument(10 << 10);
    const QString mixed1 = bench::mixedDocument(1 << 20);
    const QString mixed20 = bench::mixedDocument(20 << 20);
    in.push_back({"mixed 10 KB", small, {}, nullptr});
    in.push_back({"mixed 1 MB", bench::withReferences(mixed1, 50, false), {}, "mixed 10 KB"});
    in.push_back({"mixed 1 MB, 50 definitions", bench::withReferences(mixed1, 50, true), {}, "mixed 1 MB"});
    in.push_back({"mixed 20 MB", bench::withReferences(mixed20, 50, false), {}, "mixed 10 KB"});
    in.push_back({"mixed 20 MB, 50 definitions", bench::withReferences(mixed20, 50, true), {}, "mixed 20 MB"});
    // Keys go into the first definition, which the paragraph above shows as a link.
    QString definitions = QStringLiteral("[r0], [r1] and [r2].\n\n");
    for (int n = 0; n < 100000; ++n)
        definitions += u"[r" + QString::number(n) + u"]: /u" + QString::number(n) + u'\n';
    in.push_back({"definitions x 100,000", definitions, {}, "mixed 1 MB"});
    in.push_back({"\"***\" rules x 200,000", QStringLiteral("***\n").repeated(200000), {}, "mixed 1 MB"});
    in.push_back({"\"&amp;\" x 200,000", QStringLiteral("&amp;").repeated(200000), {}, "mixed 1 MB"});
    in.push_back({"headings x 100,000", QStringLiteral("# h\n").repeated(100000), {}, "mixed 1 MB"});
    in.push_back({"\"~~a\" x 100,000", QStringLiteral("~~a").repeated(100000), {}, "mixed 1 MB"});
    in.push_back({"1 MB line of \"a\"", QString(1 << 20, u'a'), {}, "mixed 1 MB"});
    QString table = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    for (int n = 0; table.size() < (1 << 20); ++n)
        table += u"| " + QString::number(n) + u" | some *text* | more |\n";
    // Inside the last cell of the first row: text after the last pipe would be no cell.
    in.push_back({"one table, 1 MB", table, {2, 2}, "mixed 1 MB"});
    QString list;
    for (int n = 0; list.size() < (1 << 20); ++n)
        list += u"- item " + QString::number(n) + u" with some *text* in it\n";
    in.push_back({"one list, 1 MB", list, {}, "mixed 1 MB"});
    return in;
}

int runInputs(XSession &x, const QByteArray &only)
{
    constexpr int kInputKeys = 30;
    struct Measured
    {
        const char *name;
        qsizetype bytes;
        RealFigures real;
        const char *against;
    };
    std::vector<Measured> rows;
    for (Input &input : slowInputs()) {
        const bool reference = QByteArray(input.name) == "mixed 10 KB" || QByteArray(input.name) == "mixed 1 MB";
        if (!only.isEmpty() && !QByteArray(input.name).contains(only) && !reference)
            continue;
        // A key that changes nothing the preview shows is not waited for long.
        RealFigures real = runProgram(x, input.text, true, input.place, kInputKeys, std::chrono::seconds(3));
        if (!real.ok)
            return 1;
        std::printf("%s done\n", input.name);
        rows.push_back({input.name, input.text.toUtf8().size(), std::move(real), input.against});
    }
    // The first key after start is shown apart: it pays for what the start left undone.
    const auto worst = [](const std::vector<double> &v) {
        return v.size() < 2 ? -1 : *std::max_element(v.begin() + 1, v.end());
    };
    const auto first = [](const std::vector<double> &v) { return v.empty() ? -1 : v.front(); };
    const auto find = [&](const char *name) -> const Measured * {
        for (const Measured &m : rows) {
            if (name && QByteArray(m.name) == name)
                return &m;
        }
        return nullptr;
    };
    double load[3] = {};
    if (QFile f(QStringLiteral("/proc/loadavg")); f.open(QIODevice::ReadOnly))
        std::sscanf(f.readAll().constData(), "%lf %lf %lf", &load[0], &load[1], &load[2]);
    std::printf("\nKeys in inputs slow to parse or lay out, %d keys each (XTest key -> first X Damage; main-thread CPU "
                "from schedstat, key until idle). Load average %.2f %.2f %.2f\n",
                kInputKeys, load[0], load[1], load[2]);
    std::printf("%-28s | %6s | %-26s | %-26s | %-26s | %-9s | %s\n", "input", "KB", "echo med / worst (1st) ms",
                "preview med / worst (1st)", "CPU/key med / worst (1st)", "no repaint", "CPU med ratio (against)");
    for (const Measured &m : rows) {
        const RealFigures &r = m.real;
        const Measured *ref = find(m.against);
        const double worstKey = std::max(worst(r.echo), worst(r.preview));
        std::printf("%-28s | %6lld | %6.1f / %6.1f (%6.1f) | %6.1f / %6.1f (%6.1f) | %6.1f / %6.1f (%6.1f) | %3d / %3d | ",
                    m.name, static_cast<long long>(m.bytes >> 10), bench::median(r.echo), worst(r.echo), first(r.echo),
                    bench::median(r.preview), worst(r.preview), first(r.preview), bench::median(r.cpu), worst(r.cpu),
                    first(r.cpu), r.missedEcho, r.missedPreview);
        if (ref)
            std::printf("%5.2f x (%s)", bench::median(r.cpu) / std::max(0.001, bench::median(ref->real.cpu)), ref->name);
        std::printf("%s\n", m.bytes <= (1 << 20) + (64 << 10) && worstKey > 100 ? "  worst key over 100 ms" : "");
    }
    return 0;
}

// ---- Report ------------------------------------------------------------------------

QByteArray verdict(bool met) { return met ? "ok" : "MISSED"; }

} // namespace

// The floor under the program's start-up: these same libraries loaded, Qt started on the
// same display, and one window of the program's size painting a line of text, timed from
// exec to its first paint and printed the way the program prints it.
int bareWindow(int argc, char **argv)
{
    QApplication application(argc, argv);
    class Window : public QWidget
    {
    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(0xf5, 0xf5, 0xf5));
            painter.drawText(QPointF(24, 40), QStringLiteral("A line of text"));
            if (std::exchange(m_painted, true))
                return;
            QTimer::singleShot(0, this, [] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("first-preview-paint %lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stdout);
            });
        }

    private:
        bool m_painted = false;
    } window;
    window.resize(1080, 720);
    window.show();
    return QApplication::exec();
}

namespace {

// A Secret Service that takes every call and never answers, as a locked keyring whose
// unlock prompt nobody answers. Prints "ready" once it owns the name.
int silentKeyring(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    class Silent : public QDBusVirtualObject
    {
    public:
        QString introspect(const QString &) const override { return {}; }
        bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
    } service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        qFatal("cannot own org.freedesktop.secrets on the private bus");
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// A line from fd within the timeout, or none.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = Clock::now() + timeout;
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    while (Clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

// A process whose standard output (or the given descriptor) comes back through a pipe.
Child spawnWithPipe(std::vector<std::string> args, const Environment &extra, int outFd = STDOUT_FILENO)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto &[key, value] : extra)
            replaced = replaced || entry.rfind(std::string(key) + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[key, value] : extra)
        env.push_back(std::string(key) + "=" + value.toStdString());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], outFd);
    Child child;
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        qFatal("cannot start %s", argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// A session bus of its own, optionally with the silent keyring on it; both stop with it.
class PrivateBus
{
public:
    explicit PrivateBus(bool silentKeyring)
    {
        m_daemon = spawnWithPipe({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, {}, 3);
        const auto address = readLine(m_daemon.out, std::chrono::seconds(10));
        if (!address || address->empty())
            qFatal("dbus-daemon gave no address");
        m_address = QByteArray::fromStdString(*address);
        if (silentKeyring) {
            m_keyring = spawnWithPipe({QCoreApplication::applicationFilePath().toStdString(), "--silent-keyring"},
                                      {{"DBUS_SESSION_BUS_ADDRESS", m_address}});
            if (readLine(m_keyring.out, std::chrono::seconds(10)) != std::optional<std::string>("ready"))
                qFatal("the silent keyring did not start");
        }
    }
    ~PrivateBus()
    {
        stop(m_keyring);
        stop(m_daemon);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    Environment environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", m_address}}; }

private:
    Child m_daemon, m_keyring;
    QByteArray m_address;
};

// Exec to the first preview paint (or the bare window's first paint), in ms; -1 if none.
double startOnce(XSession &x, const QString &draft, const char *mode = nullptr, const Environment &extra = {})
{
    QTemporaryDir home;
    const Clock::time_point started = Clock::now();
    Child child = spawnProgram(home, draft, x.display(), mode, extra);
    const auto painted = firstPreviewPaint(child, std::chrono::seconds(60));
    stop(child);
    return painted ? msBetween(started, *painted) : -1;
}

// Start-up from exec to the first preview paint at 10 KB and 1 MB beside a bare window of
// the same size, and at 10 KB with a keyring that never answers beside a bus without one.
// The kinds take turns within each round, so that a slow spell of the machine falls on all.
bool runStartUps(XSession &x)
{
    constexpr int kRounds = 7;
    const QString tenKb = bench::mixedDocument(10 << 10);
    const QString oneMb = bench::mixedDocument(1 << 20);
    const PrivateBus noKeyring(false);
    const PrivateBus silent(true);
    std::vector<double> bare, small, large, plainBus, silentBus;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(startOnce(x, QString(), "--bare-window"));
        small.push_back(startOnce(x, tenKb));
        large.push_back(startOnce(x, oneMb));
        plainBus.push_back(startOnce(x, tenKb, nullptr, noKeyring.environment()));
        silentBus.push_back(startOnce(x, tenKb, nullptr, silent.environment()));
        progress("start-up round");
    }
    for (const auto *figures : {&bare, &small, &large, &plainBus, &silentBus})
        if (std::find(figures->begin(), figures->end(), -1.0) != figures->end()) {
            std::fprintf(stderr, "a start-up showed no first paint\n");
            return false;
        }
    using bench::median;
    const double b = median(bare), s = median(small), l = median(large);
    const double n = median(plainBus), k = median(silentBus);
    std::printf("\nStart-up from exec to the first preview paint, median of %d (a bare %dx%d window drawing a line "
                "of text: %.1f ms)\n", kRounds, 1080, 720, b);
    std::printf("  10 KB draft: %7.1f ms = %.2fx the bare window (goal <= %.1fx) %s\n", s, s / b, kStartGoal10Kb,
                verdict(s / b <= kStartGoal10Kb).constData());
    std::printf("  1 MB draft:  %7.1f ms = %.2fx the bare window (goal <= %.1fx) %s\n", l, l / b, kStartGoal1Mb,
                verdict(l / b <= kStartGoal1Mb).constData());
    std::printf("  10 KB draft, private session bus: a keyring that never answers %.1f ms, none %.1f ms: %.2fx "
                "(goal <= %.1fx) %s\n", k, n, k / n, kSilentKeyringGoal, verdict(k / n <= kSilentKeyringGoal).constData());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // This process measures its own part offscreen; the program runs on X.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2 && QByteArray(argv[1]) == "--bare-window")
        return bareWindow(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--silent-keyring")
        return silentKeyring(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--qtextdocument") {
        QApplication application(argc, argv);
        installAppFont();
        referenceOnly(QByteArray(argv[2]).toLongLong());
    }
    QTemporaryDir home;
    const QByteArray realHome = qgetenv("HOME");
    if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
        qputenv("XDG_CACHE_HOME", realHome + "/.cache");
    bench::useHome(home);
    QApplication application(argc, argv);
    bench::dressApplication();

    const bool startOnly = argc == 2 && QByteArray(argv[1]) == "start";
    bool keysOnly = false;
    for (int i = 1; i < argc; ++i)
        keysOnly = keysOnly || QByteArray(argv[i]) == "keys";
    std::vector<Goal> sizes;
    for (int i = 1; i < argc; ++i)
        for (const Goal &g : kSizes)
            if (QByteArray(argv[i]).toLongLong() * 1024 == g.bytes)
                sizes.push_back(g);
    if (sizes.empty() && !startOnly)
        sizes.assign(std::begin(kSizes), std::end(kSizes));

    std::unique_ptr<XSession> x = XSession::open();
    if (!x)
        return 1;
    std::printf("program on X display %s%s, %d keys per size, times from the XTest key to X Damage\n",
                x->display().c_str(), x->startedServer() ? " (our own Xvfb)" : "", kKeys);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        std::printf("no session bus: each start-up includes finding or launching one, which a desktop does not "
                    "(scripts/bench.sh provides one)\n");

    // A first start warms the caches; the empty program's memory comes from the second.
    (void)runProgram(*x, QString(), false);
    if (startOnly)
        return runStartUps(*x) ? 0 : 1;
    if (argc >= 2 && QByteArray(argv[1]) == "inputs")
        return runInputs(*x, argc >= 3 ? QByteArray(argv[2]) : QByteArray());
    const RealFigures empty = runProgram(*x, QString(), false);

    Preferences::instance().load(home.filePath(QStringLiteral(".config/Quilvar/settings.json")));
    QCoro::waitFor(preBoot());
    app().showAgreement = false;
    app().previewMds = QString();
    RestartWrapper window;
    window.resize(1080, 720);
    window.show();
    bench::settle();

    struct Row
    {
        Goal goal;
        RealFigures real;
        OffscreenFigures offscreen;
        WholeText whole;
    };
    std::vector<Row> rows;
    for (const Goal &g : sizes) {
        const QString text = bench::mixedDocument(g.bytes);
        Row row{g, runProgram(*x, text, true), {}, {}};
        if (!row.real.ok)
            return 1;
        if (keysOnly) {
            rows.push_back(std::move(row));
            continue;
        }
        progress("offscreen");
        row.offscreen = typeOffscreen(window, text);
        progress("whole text");
        row.whole = wholeText(text, g.bytes, kPreviewWidth);
        std::printf("%s done\n", g.name);
        std::fflush(stdout);
        rows.push_back(std::move(row));
    }

    using bench::median;
    using bench::percentile;
    std::printf("\nReal window (xcb): key sent through XTest -> first X Damage of that half of the window\n");
    std::printf("%-6s | %-26s | %-34s | %-22s | %s\n", "size", "editor echo med/p90 (goal)",
                "key->preview med/p90 (goal)", "offscreen echo/preview", "missed echo/preview");
    for (const Row &r : rows) {
        const double em = median(r.real.echo), ep = percentile(r.real.echo, 0.9);
        const double pm = median(r.real.preview), pp = percentile(r.real.preview, 0.9);
        std::printf("%-6s | %6.2f / %6.2f ms (<= %.0f) %-6s| %6.2f / %6.2f ms (<= %.0f, p90 <= %.0f) %-6s| %6.2f / %6.2f ms | %d / %d\n",
                    r.goal.name, em, ep, kEchoGoalMs, verdict(em <= kEchoGoalMs).constData(), pm, pp, r.goal.previewMs,
                    2 * pm, verdict(pm <= r.goal.previewMs && pp <= 2 * pm).constData(), median(r.offscreen.echo),
                    median(r.offscreen.preview), r.real.missedEcho, r.real.missedPreview);
    }
    std::printf("\nWhole text from nothing, main-thread CPU time (preview width %d px)\n", kPreviewWidth);
    std::printf("%-6s | %-24s | %-28s | %-12s | %s\n", "size", "ours: parse+model+layout",
                "QTextDocument::setMarkdown+layout", "full/full", "QTextDocument full / our real key->preview");
    for (const Row &r : keysOnly ? std::vector<Row>() : rows) {
        if (r.whole.qtMarkdown < 0) {
            std::printf("%-6s | %12.1f ms%11s | over %lld s, stopped%11s | %8s     | %8s\n", r.goal.name, r.whole.ours, "",
                        static_cast<long long>(kReferenceLimit.count()), "", "-", "-");
            continue;
        }
        std::printf("%-6s | %12.1f ms%11s | %14.1f ms%15s | %8.2f x   | %8.1f x\n", r.goal.name, r.whole.ours, "",
                    r.whole.qtMarkdown, "", r.whole.qtMarkdown / r.whole.ours,
                    r.whole.qtMarkdown / std::max(0.001, median(r.real.preview)));
    }
    std::printf("\nThe program's main thread and memory (VmRSS / VmHWM)\n");
    std::printf("%-6s | %-22s | %-30s | %-22s | %s\n", "size", "UI CPU per edit", "RSS / HWM loaded (goal)",
                "RSS / HWM after keys", "start-up to first preview paint");
    std::printf("%-6s | %22s | %7.1f / %7.1f MB%12s | %22s |\n", "empty", "", empty.rssMb, empty.hwmMb, "", "");
    for (const Row &r : rows) {
        const bool oneMbRow = r.goal.bytes == (1 << 20);
        const bool biggest = r.goal.bytes == (20 << 20);
        std::printf("%-6s | %6.2f ms %-12s | %7.1f / %7.1f MB %-11s | %7.1f / %7.1f MB | %7.1f ms\n", r.goal.name,
                    r.real.cpuPerEditMs,
                    oneMbRow ? QByteArray("(<= 5) " + verdict(r.real.cpuPerEditMs <= kCpuGoalMs)).constData() : "",
                    r.real.rssMb, r.real.hwmMb,
                    biggest ? QByteArray("(<= 300) " + verdict(r.real.rssMb <= kRssGoalMb)).constData() : "",
                    r.real.typedRssMb, r.real.typedHwmMb, r.real.startMs);
    }
    std::printf("\nThe first key after start beside the later ones (goal: echo <= 2x a later key's; main-thread CPU "
                "from the key to idle)\n");
    std::printf("%-6s | %-30s | %-32s | %s\n", "size", "echo first / later median", "UI CPU first / later median",
                "RSS before / after the first key");
    for (const Row &r : rows) {
        if (r.real.cpu.size() < 2)
            continue;
        const std::vector<double> laterCpu(r.real.cpu.begin() + 1, r.real.cpu.end());
        std::vector<double> laterEcho;
        for (std::size_t i = 1; i < r.real.keyEchoMs.size(); ++i)
            if (r.real.keyEchoMs[i] >= 0)
                laterEcho.push_back(r.real.keyEchoMs[i]);
        const double firstEcho = r.real.keyEchoMs.front(), echoLater = median(laterEcho);
        const double firstCpu = r.real.cpu.front(), cpuLater = median(laterCpu);
        std::printf("%-6s | %7.2f / %7.2f ms (%5.2fx) %-4s | %7.2f / %7.2f ms (%5.2fx)    | %7.1f / %7.1f MB\n",
                    r.goal.name, firstEcho, echoLater, firstEcho / std::max(0.001, echoLater),
                    verdict(firstEcho >= 0 && firstEcho <= 2 * echoLater).constData(), firstCpu, cpuLater,
                    firstCpu / std::max(0.001, cpuLater), r.real.rssBeforeFirstMb, r.real.rssAfterFirstMb);
    }

    if (keysOnly)
        return 0;
    return runStartUps(*x) ? 0 : 1;
}
