#pragma once
// A store that runs the stand-in App Store tool of sim/ as its ipatool,
// trusting the tool's digest, with its folders in `folder`.

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "store/store.h"
#include "test_support.h"

namespace fakes {

inline store::Config standin_config(const std::filesystem::path& folder) {
    store::Config config;
    config.base_dir = folder / "base";
    config.data_dir = folder / "data";
    std::filesystem::create_directories(config.data_dir / "secrets");
    config.ipatool = TARVISK_IPATOOL_STANDIN;
    QFile tool(QString::fromStdString(config.ipatool.string()));
    if (tool.open(QIODevice::ReadOnly))
        config.expected_ipatool_sha256 =
            QCryptographicHash::hash(tool.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
    return config;
}

// The stand-in tool's surroundings in a test: a home of its own under
// `folder` (where it keeps its session and state) and the scenario it reads,
// which `use` replaces, forgetting what earlier faults and licences used up.
class StandinWorld {
public:
    explicit StandinWorld(const std::filesystem::path& folder)
        : folder_(folder), home_("HOME", (folder / "home").string()) {
        std::filesystem::create_directories(folder / "home");
    }
    void use(const nlohmann::json& scenario) {
        test_support::write_file(folder_ / "store.json", scenario.dump());
        scenario_.emplace("TARVISK_STANDIN_STORE", (folder_ / "store.json").string());
        std::error_code ec;
        std::filesystem::remove(folder_ / "home/.ipatool/standin-state.json", ec);
    }

private:
    std::filesystem::path folder_;
    test_support::ScopedEnv home_;
    std::optional<test_support::ScopedEnv> scenario_;
};

// The sentence a store call failed with, or "<no error>".
template <class F>
QString store_error_of(F f) {
    try {
        f();
    } catch (const store::StoreError& e) {
        return QString::fromUtf8(e.what());
    }
    return "<no error>";
}

}  // namespace fakes
