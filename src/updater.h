#pragma once

namespace updater {

// The one place the version is written is project(VERSION) in the build.
inline constexpr const char* APP_VERSION = TARVISK_VERSION;

}  // namespace updater
