// validate_ipa on a package of 100,000 entries, written once per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fakes/zip_builder.h"
#include "ipa/ipa_utils.h"

namespace {

namespace fs = std::filesystem;

const fs::path& big_package() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tarvisk-bench-XXXXXX").string();
        fs::path dir(::mkdtemp(pattern.data()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(big_package().parent_path(), ec);
        });
        auto file = dir / "Big.ipa";
        fakes::write_many_entries_zip(file, ipa_utils::MAX_IPA_ENTRIES);
        return file;
    }();
    return path;
}

void BM_validate_ipa_100k_entries(benchmark::State& state) {
    const auto& path = big_package();
    for (auto _ : state) benchmark::DoNotOptimize(ipa_utils::validate_ipa(path));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ipa_utils::MAX_IPA_ENTRIES));
}
BENCHMARK(BM_validate_ipa_100k_entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
