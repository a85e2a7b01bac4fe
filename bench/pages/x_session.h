#pragma once

// The X side of the real-window benchmark, kept apart from Qt because Xlib's macros clash
// with Qt's names: a display (an Xvfb of our own when DISPLAY is unset), the program's
// top-level window, keys and clicks through XTest, and repaints seen as X Damage.
#include <chrono>
#include <memory>
#include <string>

class XSession
{
public:
    using Clock = std::chrono::steady_clock;

    // Connects to DISPLAY, or starts "Xvfb -displayfd" and connects to it. Null with a
    // message on stderr when there is no display, or no XTest or Damage extension.
    static std::unique_ptr<XSession> open();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // ":N", for the programs started on this display.
    const std::string &display() const { return m_displayName; }
    bool startedServer() const { return m_serverPid > 0; }

    // Waits for a mapped top-level window of the process that is larger than a dialog,
    // and starts watching its damage. False on timeout.
    bool findWindowOf(int pid, std::chrono::milliseconds timeout);
    int windowWidth() const { return m_width; }
    int windowHeight() const { return m_height; }

    // Gives the window the keyboard and clicks at a point inside it.
    void focusAndClick(int x, int y);
    // Presses and releases a key (an X keysym), with Control held when asked.
    void tapKey(unsigned long keysym, bool control = false);
    // Reads and forgets every event the server has sent so far.
    void drain();

    // When the window's left part (x < split: the preview) and its right part (the
    // editor) were first damaged after a key was sent. Times in ms from the key; -1
    // when that part was not repainted before the timeout.
    struct Repaints
    {
        double editorMs = -1;
        double previewMs = -1;
    };
    Repaints typeAndWatch(unsigned long keysym, int split, std::chrono::milliseconds timeout);

private:
    XSession() = default;
    void handleEvents(Clock::time_point sent, int split, Repaints &seen);

    struct Private;
    std::unique_ptr<Private> d;
    std::string m_displayName;
    int m_serverPid = -1;
    int m_width = 0;
    int m_height = 0;
};
