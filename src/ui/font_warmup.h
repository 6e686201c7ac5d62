#pragma once
// Where Qt takes its fonts from fontconfig (Linux and the BSDs), the first
// text it measures makes fontconfig read its configuration and caches, and
// Qt list every font and, for each family, style and script, the families
// it falls back to: ~5 ms in the middle of building the window. FontWarmup
// reads fontconfig on a thread of its own while Qt starts, and, once Qt's
// platform is up (still inside the application's constructor), runs the
// given Qt work on a second thread, so the window finds the shared lists
// ready. Elsewhere it does nothing.
//
// One per program, made before the application object; waited for before
// the application object goes.

#include <functional>
#include <thread>

namespace font_warmup {

void on_qt_platform_up();

class FontWarmup {
public:
    // `with_qt` runs on a thread of its own once Qt's platform exists; it
    // may use Qt's thread-safe font classes only.
    explicit FontWarmup(std::function<void()> with_qt = {});
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;
    // Waits for the threads: what they do is done, or was never started.
    ~FontWarmup();
    void wait();

private:
    friend void on_qt_platform_up();
    std::function<void()> with_qt_;
    std::thread reader_;
    std::thread qt_part_;
};

}  // namespace font_warmup
