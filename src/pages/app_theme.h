#pragma once

// The light theme with the blue-grey primary colour, for the whole application.
void applyApplicationTheme();
