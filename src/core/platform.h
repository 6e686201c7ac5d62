#pragma once
// Windows, macOS and the rest differ in file names, folders and messages.
// Functions that depend on it take a Platform that defaults to the host,
// so every branch runs in tests on any machine.

namespace platform {

enum class Platform { Windows, MacOS, Other };

constexpr Platform host() {
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

}  // namespace platform
