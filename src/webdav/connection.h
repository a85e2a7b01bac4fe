#pragma once

#include <QString>

namespace webdav {

struct Account
{
    QString url;
    QString user;
    QString password;
};

} // namespace webdav
