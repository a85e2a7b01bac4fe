#pragma once

class QWidget;

inline constexpr int kWindowWidth = 1080;
inline constexpr int kWindowHeight = 720;

// Sizes the window, centres it on the primary display's available area, then shows and
// focuses it: on the next event-loop turn, so the caller goes on building the interface.
void prepareWindow(QWidget *window);
