#pragma once
// The window's colours, as "#RRGGBB" texts for the style sheet and the painted widgets.

namespace app {

// Palette: every colour that matters is set from these.
inline constexpr const char* BG = "#F3F7F4";
inline constexpr const char* SIDEBAR = "#FFFFFF";
inline constexpr const char* CARD = "#FFFFFF";
inline constexpr const char* CARD_ALT = "#F0F6F2";
inline constexpr const char* FIELD = "#F4F8F5";
inline constexpr const char* FIELD_HOVER = "#E3EFE7";
inline constexpr const char* LINE = "#D8E4DC";
// Dark enough for white text on it and for green text on the light backgrounds (WCAG AA).
inline constexpr const char* ACCENT = "#15803A";
inline constexpr const char* ACCENT_HOVER = "#116A30";
inline constexpr const char* ACCENT_DARK = "#E7F5EB";
inline constexpr const char* TEXT = "#14231B";
inline constexpr const char* TEXT2 = "#4B5A51";
inline constexpr const char* TEXT3 = "#5F6D65";
inline constexpr const char* SUCCESS = "#15803A";
inline constexpr const char* WARNING = "#8F5E14";
inline constexpr const char* DELETE = "#C63C3C";
inline constexpr const char* DELETE_HOVER = "#A82F2F";
inline constexpr const char* ON_ACCENT = "#FFFFFF";
inline constexpr const char* HOVER_SOFT = "#DCEBE1";
inline constexpr const char* ACCENT_BORDER = "#B7DFC3";
inline constexpr const char* ACCENT_TEXT = "#14663A";
inline constexpr const char* ACCENT_SOFT_HOVER = "#D3EBDA";
inline constexpr const char* WARNING_BG = "#FBF1DE";
inline constexpr const char* DOT_BUSY = "#8FD3A4";
inline constexpr const char* DOT_IDLE = "#B9E4C6";
inline constexpr const char* LOGO_PULSE = "#2ECC63";
// The two literals outside the palette.
inline constexpr const char* WARNING_CARD_BORDER = "#E4C98A";
inline constexpr const char* DELETE_TEXT = "#FFFFFF";
// The edge of a control whose fill is close to what is behind it: 3:1 against the light backgrounds.
inline constexpr const char* CONTROL_BORDER = "#7F9285";

}  // namespace app
