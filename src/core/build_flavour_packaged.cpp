// The program a package ships: resources beside the executable, no stand-in,
// no development setting read from the environment.
#include "core/build_flavour.h"

// A test build of the packaged program pins the stand-in tool its build made.
#ifdef TARVISK_IPATOOL_PIN_HEADER
#include TARVISK_IPATOOL_PIN_HEADER
#endif
#include "core/build_flavour_pins.h"

namespace build_flavour {

bool packaged() { return true; }
IpatoolPins ipatool_pins() { return configured_pins(); }
std::optional<std::filesystem::path> source_dir() { return std::nullopt; }
std::optional<std::filesystem::path> dev_ipatool() { return std::nullopt; }
std::optional<std::filesystem::path> dev_ipatool_digest_file() { return std::nullopt; }
std::optional<std::filesystem::path> dev_net_module() { return std::nullopt; }
std::optional<std::string> dev_setting(const char*) { return std::nullopt; }

}  // namespace build_flavour
