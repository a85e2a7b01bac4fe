#pragma once

#include <QString>

namespace webdav {

// The bound account as the user typed it; the password stays in memory only.
struct Account
{
    QString url;
    QString user;
    QString password;
};

} // namespace webdav
