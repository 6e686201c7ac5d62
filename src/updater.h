#pragma once

namespace updater {

inline constexpr const char* APP_VERSION = "2.1.9";

}  // namespace updater
