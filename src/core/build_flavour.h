#pragma once
// What differs between a development run and the program a package ships.
// The rest of the program is compiled once; each executable links one of two
// small units: build_flavour_dev.cpp or build_flavour_packaged.cpp.

#include <filesystem>
#include <optional>
#include <string>

namespace build_flavour {

// True in the program a package ships.
bool packaged();

// The SHA-256 of the App Store tool shipped for each platform, as this
// program was configured (TARVISK_IPATOOL_SHA256_*); empty where none is.
struct IpatoolPins {
    const char* windows;
    const char* macos;
    const char* other;
};
IpatoolPins ipatool_pins();

// Only a development run has these; a packaged build answers none.
std::optional<std::filesystem::path> source_dir();
// The stand-in App Store tool of sim/ and the file its build wrote its digest to.
std::optional<std::filesystem::path> dev_ipatool();
std::optional<std::filesystem::path> dev_ipatool_digest_file();
// The net plug-in where the build put it, for programs that do not sit beside it.
std::optional<std::filesystem::path> dev_net_module();
// A setting of the environment that a development run honours (for the local
// stand-ins); a packaged build never reads the environment for these.
std::optional<std::string> dev_setting(const char* name);

}  // namespace build_flavour
