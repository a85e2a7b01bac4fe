#pragma once

#include <QWidget>

// The application root: title, theme and the home screen, built from the state.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
};
