#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

struct SaveResult;
class QLineEdit;

// The content of the save dialog and the save panel: on desktop systems a hint where the
// documents go, then the name field.
class SaveForm : public QWidget
{
    Q_OBJECT
public:
    explicit SaveForm(const QString &name, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field = nullptr;
};

// Writes the current text under the name; once the write has ended, rescans the folder
// if it succeeded.
QCoro::Task<SaveResult> saveAndRescan(QString name);

// Tells, over the window that holds anchor, that a save failed and why.
void showSaveFailure(QWidget *anchor, const SaveResult &result);
