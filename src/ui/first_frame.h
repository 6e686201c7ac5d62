#pragma once
// What the first frame does not need runs after it: once the window has
// painted for the first time, or after a limit when no frame comes (a start
// that is minimised or hidden).

#include <QWidget>

#include <functional>

namespace app {

inline constexpr int FIRST_FRAME_LIMIT_MS = 500;

// Runs `then` once on the window thread, after the first paint of `window`
// has been handed to the screen. Nothing runs if the window goes first.
void after_first_frame(QWidget* window, std::function<void()> then, int limit_ms = FIRST_FRAME_LIMIT_MS);

}  // namespace app
