#pragma once
// A folder of the fuzz run's own under the system's temporary folder, made
// only by this process (what mkdtemp gives, on every system).

#include <filesystem>
#include <random>
#include <string>

namespace fuzz_scratch {

inline std::filesystem::path new_folder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
        auto folder = std::filesystem::temp_directory_path() / ("tarvisk-fuzz-" + std::to_string(random() % 1000000000000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec)) return folder;
    }
}

}  // namespace fuzz_scratch
