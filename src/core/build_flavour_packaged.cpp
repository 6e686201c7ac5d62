// The program a package ships: resources beside the executable, no stand-in,
// no development setting read from the environment.
#include "build_flavour.h"

namespace build_flavour {

bool packaged() { return true; }
std::optional<std::filesystem::path> source_dir() { return std::nullopt; }
std::optional<std::filesystem::path> dev_ipatool() { return std::nullopt; }
std::optional<std::filesystem::path> dev_ipatool_digest_file() { return std::nullopt; }
std::optional<std::string> dev_setting(const char*) { return std::nullopt; }

}  // namespace build_flavour
