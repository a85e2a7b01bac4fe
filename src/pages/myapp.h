#pragma once

#include <QWidget>

// The top-level window. It holds the root MyApp and throws it away and builds it anew
// from the application state on restartInterface; the window itself, with its size and
// place, survives.
class RestartWrapper : public QWidget
{
    Q_OBJECT
public:
    explicit RestartWrapper(QWidget *parent = nullptr);

    // Replaces the identity token; the rebuild happens once, at the next event-loop turn.
    void requestRestart();
    quint64 token() const { return m_token; }
    QWidget *root() const { return m_root; }

Q_SIGNALS:
    void rebuilt();

private:
    void rebuild();

    QWidget *m_root = nullptr;
    quint64 m_token = 0;
    quint64 m_builtToken = 0;
};

// The application root: title, theme and the home screen, built from the state.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
};

// Asks the restart wrapper above position to rebuild the whole interface.
void restartInterface(QWidget *position);

// The light theme with the blue-grey primary colour, for the whole application.
void applyApplicationTheme();
