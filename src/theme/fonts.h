#pragma once

#include "theme/app_font.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <array>

namespace theme {

// Pixel sizes of the interface's texts.
inline constexpr int kLabelTextSize = 14;
inline constexpr int kHintTextSize = 12;
inline constexpr int kEditorTextSize = 18;
inline constexpr int kDialogTitleSize = 20;
inline constexpr int kDialogButtonTextSize = 15;
inline constexpr int kSaveFieldTextSize = 16;
inline constexpr int kBindFieldTextSize = 15;
inline constexpr int kConfirmationTextSize = 13;
inline constexpr int kHeaderTitleSize = 23;
inline constexpr int kRowTitleSize = 22;
inline constexpr int kRowSubtitleSize = 12;

// A font of the application family at a pixel size.
QFont appFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// The colour emoji fonts of the systems we run on. Left to the toolkit's fallback, emoji
// come from whichever font has them first, often a monochrome one (DejaVu Sans has 😀),
// and each part of a sequence from a font of its own.
inline const QStringList kColourEmojiFamilies = {QStringLiteral("Noto Color Emoji"),
                                                  QStringLiteral("Apple Color Emoji"),
                                                  QStringLiteral("Segoe UI Emoji")};
// The first of them that is installed, or an empty string.
QString colourEmojiFamily();

// The preview's texts at a text scale of 1: sizes in pixels and weights.
struct TextLook
{
    qreal size;
    int weight;
};
inline const QString kMonospaceFamily = QStringLiteral("monospace");
inline constexpr qreal kPreviewBodySize = 14;
inline constexpr TextLook kPreviewBody = {kPreviewBodySize, 400};
inline constexpr TextLook kPreviewTableHeader = {kPreviewBodySize, 600};
inline constexpr qreal kPreviewCodeRatio = 0.85; // of the body size
inline constexpr std::array<TextLook, 6> kPreviewHeadings = {{{24, 400},
                                                              {20, 500},
                                                              {16, 400},
                                                              {kPreviewBodySize, 500},
                                                              {kPreviewBodySize, 500},
                                                              {kPreviewBodySize, 500}}};

} // namespace theme
