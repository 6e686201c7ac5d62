#pragma once
// What the program has learnt of apps' versions, kept in the data folder so
// that no version is probed twice, for this phone or another: an app's
// version (its external identifier) with its display version and, once its
// package has been read, the iOS it needs. Bounded (apps, versions, bytes),
// the least recently used apps giving way; written whole and atomically;
// read without following a link. Safe to use from any thread.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace store {

struct VersionFact {
    QString display_version;  // may be empty
    // What its package says it needs ("15.0"); "" when it says nothing a
    // version number can be made of; nullopt while no package was read.
    std::optional<QString> minimum_os;
    bool operator==(const VersionFact&) const = default;
};

class VersionFacts {
public:
    static constexpr std::size_t MAX_APPS = 200;
    static constexpr std::size_t MAX_FACTS = 20000;
    static constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;

    explicit VersionFacts(std::filesystem::path file) : file_(std::move(file)) {}
    VersionFacts(const VersionFacts&) = delete;
    VersionFacts& operator=(const VersionFacts&) = delete;

    // What is known of `app_id`'s versions, by external identifier. The
    // first call reads the file: call it off the window thread.
    std::map<QString, VersionFact> of_app(std::int64_t app_id);
    // Learnt of one version: merged with what was known (a display version
    // or a minimum already known stays when the new fact lacks it) and
    // written at once. A file that cannot be written costs only the memory.
    void remember(std::int64_t app_id, const QString& external_id, const VersionFact& fact);

private:
    struct AppFacts {
        std::uint64_t used = 0;
        std::map<QString, VersionFact> versions;
    };
    void load_locked();
    void trim_locked(std::int64_t keep);
    void save_locked();

    std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::uint64_t clock_ = 0;
    std::map<std::int64_t, AppFacts> apps_;
};

}  // namespace store
