#include "webdav/connection.h"
