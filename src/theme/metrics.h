#pragma once

// Sizes of the interface shared by several widgets, in logical pixels.
namespace theme {

inline constexpr int kIconSize = 24;
inline constexpr int kFieldHeight = 36;
inline constexpr int kBottomBarHeight = 40;
inline constexpr int kSaveButtonSize = 56;
inline constexpr int kSaveIconSize = 30;
// Room between the save button and the notch around it.
inline constexpr int kNotchMargin = 8;
inline constexpr int kHeaderHeight = 56;
inline constexpr int kDialogMaxWidth = 520;
inline constexpr int kCardRadius = 12;
inline constexpr int kContentCardRadius = 8;
// The keyboard focus ring, and the width of the editor's text cursor.
inline constexpr int kFocusRingWidth = 2;
inline constexpr int kCaretWidth = 2;
// The small square buttons of the find bar.
inline constexpr int kFindButtonSize = 30;

} // namespace theme
