#pragma once
// Where Qt takes its fonts from fontconfig (Linux and the BSDs), the first
// text it measures makes fontconfig read its configuration and caches: a
// few milliseconds in the middle of building the window. FontWarmup reads
// them on a thread of its own while Qt starts, so the window finds them
// ready; elsewhere it does nothing.

#include <thread>

namespace font_warmup {

class FontWarmup {
public:
    FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;
    // Waits for the thread: fontconfig is ready, or was never asked.
    ~FontWarmup();
    void wait();

private:
    std::thread reader_;
};

}  // namespace font_warmup
