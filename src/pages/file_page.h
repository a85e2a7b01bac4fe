#pragma once

#include <QString>
#include <QWidget>

// A path's file name: after its last "/", then after its last "\".
QString getFn(const QString &path);

// The file manager pane shown on the left in file mode.
class FilePage : public QWidget
{
    Q_OBJECT
public:
    explicit FilePage(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
