#pragma once

#include "pages/next_turn.h"

#include <QWidget>

// The top-level window. It holds the root MyApp and throws it away and builds it anew
// from the application state on restartInterface; the window itself, with its size and
// place, survives.
class RestartWrapper : public QWidget
{
    Q_OBJECT
public:
    explicit RestartWrapper(QWidget *parent = nullptr);

    // The rebuild happens once, at the next event-loop turn, however often it is asked for.
    void requestRestart();
    QWidget *root() const { return m_root; }

Q_SIGNALS:
    void rebuilt();

private:
    void rebuild();

    QWidget *m_root = nullptr;
    NextTurn m_restart{this, [this] { rebuild(); }};
};
