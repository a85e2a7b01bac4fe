/*
 * Runs the X11 side of a benchmark: it connects to a display or starts a private Xvfb, finds a
 * program's window by process id, sends it synthetic input and times the repaints. The connection,
 * window and damage watch live in one shared Private, which open() fills first and findWindowOf()
 * completes. Input and timing calls need a window already found. Damage events pile up in Xlib's
 * queue, so drain() belongs before typeAndWatch(), or older repaints would count as answers to the
 * new key.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

struct XSession::Private
{
    Display *display = nullptr;
    Window window = 0;
    // 0 means nothing is watched; the destructor and findWindowOf() test for it before destroying.
    Damage damage = 0;
    // First event number the server assigned to the Damage extension; handleEvents() adds
    // XDamageNotify to it to recognise a notification.
    int damageEvent = 0;
};

namespace {

double msSince(XSession::Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(XSession::Clock::now() - from).count();
}

// Starts Xvfb on a free display number and returns its pid, or -1.
int startXvfb(std::string &name)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        // The server goes with this process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The write end stays open across exec, and Xvfb gets its number as text to report the
        // chosen display on.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        // Reached only if exec failed; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // Without this close the parent would itself hold a write end, and a server that dies early
    // would not show up as end of file.
    close(fds[1]);
    std::string number;
    char c = 0;
    // The 10 s limit applies to each wait for a byte, not to the whole number. Reading "99\n"
    // stops at the newline and gives the name ":99".
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    name = ":" + number;
    return pid;
}

// Windows of a program that has just ended vanish under our requests; that is no failure.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Yields 0 when the property is absent, has another type or is not a single 32-bit item. Xlib
// hands format 32 data over as unsigned long, even where that is 64 bits wide, hence the cast.
unsigned long cardinalProperty(Display *display, Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return value;
}

} // namespace

std::unique_ptr<XSession> XSession::open()
{
    std::unique_ptr<XSession> session(new XSession);
    session->d = std::make_unique<Private>();
    // An empty DISPLAY counts as unset.
    if (const char *env = std::getenv("DISPLAY"); env && *env) {
        session->m_displayName = env;
    } else {
        session->m_serverPid = startXvfb(session->m_displayName);
        if (session->m_serverPid < 0) {
            std::fprintf(stderr, "no DISPLAY, and Xvfb did not start\n");
            return nullptr;
        }
    }
    // Xlib's default handler ends the process on an error. The setting is process-wide, not per
    // connection.
    XSetErrorHandler(ignoreErrors);
    session->d->display = XOpenDisplay(session->m_displayName.c_str());
    if (!session->d->display) {
        std::fprintf(stderr, "cannot connect to X display %s\n", session->m_displayName.c_str());
        // Returning here destroys the session, and its destructor also stops an Xvfb started
        // above.
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(session->d->display, &event, &error, &major, &minor)
        || !XDamageQueryExtension(session->d->display, &session->d->damageEvent, &error)) {
        std::fprintf(stderr, "the X server lacks XTest or Damage\n");
        return nullptr;
    }
    return session;
}

// The connection closes before the server is stopped, because Xlib ends the process when it loses
// its server in use. A server found through DISPLAY leaves m_serverPid at -1 and is left alone.
XSession::~XSession()
{
    if (d && d->display) {
        if (d->damage)
            XDamageDestroy(d->display, d->damage);
        XCloseDisplay(d->display);
    }
    if (m_serverPid > 0) {
        kill(m_serverPid, SIGTERM);
        waitpid(m_serverPid, nullptr, 0);
    }
}

// Polls the direct children of the root every 5 ms and takes the first match: viewable, at least
// 600 wide, and carrying the pid in _NET_WM_PID. The size is recorded once, at that moment. A zero
// timeout fails without looking.
bool XSession::findWindowOf(int pid, std::chrono::milliseconds timeout)
{
    Display *display = d->display;
    if (d->damage) {
        XDamageDestroy(display, d->damage);
        d->damage = 0;
    }
    d->window = 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !d->window; ++i) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
                    || attributes.width < 600 || cardinalProperty(display, children[i], pidAtom) != unsigned(pid))
                    continue;
                d->window = children[i];
                m_width = attributes.width;
                m_height = attributes.height;
            }
            if (children)
                XFree(children);
        }
        if (d->window)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!d->window)
        return false;
    // Raw rectangles report each change as it happens, so the damage need not be subtracted to get
    // further events.
    d->damage = XDamageCreate(display, d->window, XDamageReportRawRectangles);
    XSync(display, False);
    return true;
}

void XSession::focusAndClick(int x, int y)
{
    Display *display = d->display;
    XSetInputFocus(display, d->window, RevertToPointerRoot, CurrentTime);
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest moves the pointer in root coordinates, while x and y are relative to the window.
    XTranslateCoordinates(display, d->window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XSession::tapKey(unsigned long keysym, bool control)
{
    Display *display = d->display;
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Control goes down before the key and comes up after it, so the key arrives modified.
    if (control)
        XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
    XSync(display, False);
}

void XSession::drain()
{
    // The round trip brings in events for requests already handled, so the loop below finds them
    // queued.
    XSync(d->display, False);
    while (XPending(d->display)) {
        XEvent event;
        XNextEvent(d->display, &event);
    }
}

// Keeps only the first time for each side, as a negative value marks a side not yet seen. With
// split 400, a rectangle at x 300 and 200 wide counts for both sides; one at x 350 and 50 wide
// ends at 400 and counts for the preview alone.
void XSession::handleEvents(Clock::time_point sent, int split, Repaints &seen)
{
    while (XPending(d->display)) {
        XEvent event;
        XNextEvent(d->display, &event);
        if (event.type != d->damageEvent + XDamageNotify)
            continue;
        const double at = msSince(sent);
        const auto &area = reinterpret_cast<const XDamageNotifyEvent &>(event).area;
        if (area.x < split && seen.previewMs < 0)
            seen.previewMs = at;
        if (area.x + area.width > split && seen.editorMs < 0)
            seen.editorMs = at;
    }
}

XSession::Repaints XSession::typeAndWatch(unsigned long keysym, int split, std::chrono::milliseconds timeout)
{
    Display *display = d->display;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    Repaints seen;
    // Taken after the keycode lookup, so that the lookup is not timed.
    const Clock::time_point sent = Clock::now();
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    const auto deadline = sent + timeout;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    while ((seen.editorMs < 0 || seen.previewMs < 0) && Clock::now() < deadline) {
        // Runs before poll() because Xlib may already have read events into its own queue, where
        // the socket no longer shows them.
        handleEvents(sent, split, seen);
        if (seen.editorMs >= 0 && seen.previewMs >= 0)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1 ms: a negative timeout would make poll() wait forever, and 0 would spin
        // through the last fraction of a millisecond.
        poll(&p, 1, int(std::max<long long>(1, left)));
    }
    return seen;
}
