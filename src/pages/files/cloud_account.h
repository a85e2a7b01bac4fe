#pragma once

#include <QString>

#include <memory>

class QLabel;
namespace webdav {
class Connection;
}

// A fresh connection to the bound account, for one sync or one deletion.
std::shared_ptr<webdav::Connection> boundConnection();

// A failure's detail under a cloud dialog's title.
QLabel *cloudDetailLabel(const QString &text);
