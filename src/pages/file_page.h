#pragma once

#include <QString>

// A path's file name: after its last "/", then after its last "\".
QString getFn(const QString &path);
