/*
 * Declares a plain widget whose constructor sets up all its content.
 */
#pragma once

#include <QWidget>

class MyHomePage : public QWidget
{
    Q_OBJECT
public:
    explicit MyHomePage(QWidget *parent = nullptr);
};
