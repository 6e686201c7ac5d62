// The package check on a file with the fuzzer's bytes. What it accepts,
// libzip must read alike (the same names, all safe); anything else the
// check refuses with its own error, never with a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/zip_cross_check.h"
#include "ipa/ipa_utils.h"
#include "scratch.h"

namespace {

const std::filesystem::path& scratch_file() {
    static const std::filesystem::path path = fuzz_scratch::new_folder() / "input.ipa";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = scratch_file();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    bool accepted = false;
    try {
        ipa_utils::validate_ipa(path);
        accepted = true;
    } catch (const ipa_utils::IpaValidationError&) {
    }
    if (accepted) {
        if (const auto difference = fakes::libzip_disagreement(path)) {
            std::fprintf(stderr, "accepted, but %s\n", difference->c_str());
            std::abort();
        }
    }
    return 0;
}
