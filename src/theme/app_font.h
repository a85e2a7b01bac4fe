#pragma once

#include <QString>

inline const QString kAppFontFamily = QStringLiteral("HarmonyOS_Sans");

// Loads bundled "HarmonyOS_Sans" files when present; otherwise maps the family to the
// system's sans-serif fonts with a CJK fallback. Then makes it the application font.
void installAppFont();
