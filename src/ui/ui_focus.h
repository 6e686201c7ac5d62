#pragma once
// Where the keyboard goes when the control that had it can no longer keep
// it: always to a control the user can see and use, found in the Tab order
// of the part of the window it belongs to, never to an invisible stop.

class QWidget;

namespace ui_focus {

// The dynamic property a held control carries (see set_enabled_in_place),
// so the style sheet draws it as off.
inline constexpr const char* HELD_PROPERTY = "held";

// Turns a control on or off without moving the keyboard. Qt hands the focus
// of a control it disables to the next one in the chain, and a screen reader
// announces every step of that walk and of the way back. So the control that
// has its window's focus is held instead: it stays where the keyboard is,
// looks off and takes no input but the keys that leave it, until it is
// turned on again or the keyboard leaves it (then it is really off).
void set_enabled_in_place(QWidget* w, bool on);

// True while `w` is held off with the keyboard on it.
bool held(const QWidget* w);

// A control the user could Tab to now: shown, enabled, taking Tab focus.
bool usable(const QWidget* w);

// The first usable control of `area` in Tab order, skipping those inside
// `skip` (a page's header, say); nullptr when there is none.
QWidget* first_usable(QWidget* area, const QWidget* skip = nullptr);

// The usable control of `area` closest to `from` in Tab order: `from`
// itself, else the next ones after it, else the ones before it.
QWidget* nearest_usable(QWidget* area, QWidget* from);

// True when `part` or one of its children has its window's focus (the
// window's, not the application's: a window that is not active yet keeps
// the widget it will give the keyboard to).
bool holds_focus(const QWidget* part);

// Before `part` is hidden or disabled: if it holds the keyboard, the page
// around it (the nearest scrolling area) takes it, so Qt does not hand it
// to the next control of the window (the navigation, often). The busy
// state's end then brings it back to a control of that page.
void park_before_leaving(QWidget* part);

}  // namespace ui_focus
