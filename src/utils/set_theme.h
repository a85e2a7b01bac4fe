#pragma once

// Applies theme n (2, 3, or 1 for any other number) to the pane colours and stores it.
void setTheme(int n);
