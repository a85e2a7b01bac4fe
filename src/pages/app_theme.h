#pragma once

// The light theme with the blue-grey primary colour, for the whole application, and
// its window icon.
void applyApplicationTheme();

// The program's icon for every window, drawn from the bundled drawing at the sizes
// window managers and task bars ask for.
void applyWindowIcon();
