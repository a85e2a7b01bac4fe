#pragma once

#include "pages/next_turn.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

// The top-level window. It holds the root MyApp and throws it away and builds it anew
// from the application state on restartInterface; the window itself, with its size and
// place, survives. It also opens the documents the program is asked to open from outside,
// as a tap on a document's row would, once the first-run agreement is accepted.
class RestartWrapper : public QWidget
{
    Q_OBJECT
public:
    explicit RestartWrapper(QWidget *parent = nullptr);
    ~RestartWrapper() override;

    // The rebuild happens once, at the next event-loop turn, however often it is asked for.
    void requestRestart();
    QWidget *root() const { return m_root; }

Q_SIGNALS:
    void rebuilt();

private:
    void rebuild();
    void openPending();
    QCoro::Task<> openDocument();
    void draftStoredChanged(bool stored);

    QWidget *m_root = nullptr;
    QString m_openPath;
    quint64 m_openSerial = 0;
    QPointer<QWidget> m_draftNotice;
    NextTurn m_restart{this, [this] { rebuild(); }};
};
