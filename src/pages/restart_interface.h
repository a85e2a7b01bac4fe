#pragma once

class QWidget;

// Asks the restart wrapper above position to rebuild the whole interface: what a page
// needs after a change of language, theme or account, without knowing the window.
void restartInterface(QWidget *position);
