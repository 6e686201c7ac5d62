#pragma once
// A store that runs the stand-in App Store tool of sim/ as its ipatool,
// trusting the tool's digest, with its folders in `folder`.

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>

#include "store/store.h"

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
