// The preferences file with any bytes: read without failing, true unless it
// holds the boolean false exactly where it belongs.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.h"
#include "ui/ui_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = fuzz_scratch::new_folder() / "ui_preferences.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool enabled = ui_preferences::load_animations_enabled(file);
    if (!enabled && std::string(reinterpret_cast<const char*>(data), size).find("false") == std::string::npos)
        std::abort();
    return 0;
}
