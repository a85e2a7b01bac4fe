#pragma once

#include <QString>

#include <memory>

class QLabel;
namespace webdav {
class Connection;
struct Result;
}

// A fresh connection to the bound account, for one sync or one deletion.
std::shared_ptr<webdav::Connection> boundConnection();

// A failure's detail under a cloud dialog's title.
QLabel *cloudDetailLabel(const QString &text);

// "PUT: " and the cause of a failed request in the active language, e.g. "GET: the server did
// not answer in time"; the method and status are protocol terms and read the same in both.
QString cloudFailureText(const webdav::Result &result);
