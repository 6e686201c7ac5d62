// The development run: resources from the source tree, sim/'s stand-ins,
// settings from the environment.
#include <cstdlib>

#include "core/build_flavour.h"
#include "core/build_flavour_pins.h"

namespace build_flavour {

bool packaged() { return false; }
IpatoolPins ipatool_pins() { return configured_pins(); }

std::optional<std::filesystem::path> source_dir() { return std::filesystem::path(TARVISK_SOURCE_DIR); }

std::optional<std::filesystem::path> dev_ipatool() { return std::filesystem::path(TARVISK_DEV_IPATOOL); }

std::optional<std::filesystem::path> dev_ipatool_digest_file() {
    return std::filesystem::path(TARVISK_DEV_IPATOOL_DIGEST_FILE);
}

std::optional<std::filesystem::path> dev_net_module() { return std::filesystem::path(TARVISK_DEV_NET_MODULE); }

std::optional<std::string> dev_setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace build_flavour
