#pragma once

// True on Windows, macOS and Linux.
bool isDesktop();
bool isAndroid();
