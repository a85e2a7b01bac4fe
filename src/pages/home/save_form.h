#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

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

// Writes the current text under the name, then rescans once the write has ended.
QCoro::Task<> saveAndRescan(QString name);
