// What the program keeps inside its data folder, and what a run that was
// killed mid-write leaves there: the folders are checked to be the
// program's own before anything is written into them, and the sweep takes
// only names the program gives.
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text_paths.h"

namespace paths {
namespace {

bool ends_with(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool safe_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

[[noreturn]] void refuse(const std::string& sentence) {
    throw errors::OsError(sentence, std::make_error_code(std::errc::permission_denied));
}

// Of an already inspected folder: which refusal, if any.
void refuse_unless_own(const fs::path& folder, const file_io::Inspection& found, Platform p) {
    const std::string named = "«" + text_paths::to_utf8(folder) + "»";
    if (found.link)
        refuse("Папка " + named +
               " в папке данных Tarvisk — ссылка. Tarvisk не пишет по ссылкам из своей папки данных: удалите "
               "ссылку, и программа создаст на её месте обычную папку.");
    if (!found.folder)
        refuse("На месте папки " + named +
               " в папке данных Tarvisk лежит файл. Tarvisk не пишет туда: удалите или переименуйте его.");
    // Windows folders carry no owner bits here: the profile's own rights keep them private.
    if (p != Platform::Windows && !found.ours)
        refuse("Папка " + named +
               " принадлежит другому пользователю. Tarvisk не пишет в неё: удалите её или верните себе "
               "(например, если программу запускали от имени администратора).");
}

}  // namespace

fs::path own_folder(const fs::path& parent, std::string_view name, Platform p) {
    const fs::path folder = parent / text_paths::from_utf8(std::string(name));
    auto found = file_io::inspect(folder);
    if (!found.exists) {
        // One level only: the parent is the data folder or another of these, already checked.
        std::error_code ec;
        if (fs::create_directory(folder, ec)) file_io::restrict_to_owner(folder, /*folder=*/true);
        found = file_io::inspect(folder);
        if (!found.exists)
            throw errors::OsError("Не удалось создать папку «" + text_paths::to_utf8(folder) + "»: " + ec.message() + ".",
                                  ec);
    }
    refuse_unless_own(folder, found, p);
    return folder;
}

bool is_our_temporary_name(const std::string& name, TemporaryNames accepted) {
    // ".{name}.tarvisk-{token}.tmp" or ".{stem}.tarvisk-{token}.part.ipa", the
    // token ten of [a-z0-9]; in our own folders also the unmarked ".{name}.{token}.tmp".
    auto token_before = [&](std::size_t end) {
        if (end < 10) return false;
        for (std::size_t i = end - 10; i < end; ++i)
            if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9'))) return false;
        return true;
    };
    auto ends_with = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (name.size() < 2 || name[0] != '.') return false;
    constexpr std::string_view marker = ".tarvisk-";
    auto marked_before = [&](std::size_t token_end) {
        return token_end >= 10 + marker.size() + 1 && token_before(token_end) &&
               name.compare(token_end - 10 - marker.size(), marker.size(), marker) == 0;
    };
    if (ends_with(".tmp")) {
        const std::size_t token_end = name.size() - 4;
        if (marked_before(token_end)) return true;
        // Earlier versions left no marker: at least one character of a name, then ".", then the token.
        return accepted == TemporaryNames::AlsoUnmarked && token_end >= 13 && token_before(token_end) &&
               name[token_end - 11] == '.';
    }
    if (ends_with(".part.ipa")) return marked_before(name.size() - 9);
    return false;
}

bool is_our_partial_package_name(const std::string& name) {
    std::string stem;
    if (ends_with(name, ".part.ipa")) stem = name.substr(0, name.size() - 9);
    else if (ends_with(name, ".part.ipa.tmp")) stem = name.substr(0, name.size() - 13);
    else return false;
    // As safe file names come out: a letter or digit first, nothing but their characters after.
    return !stem.empty() && safe_name_character(stem[0]) && stem[0] != '.' && stem[0] != '_' && stem[0] != '-' &&
           std::all_of(stem.begin(), stem.end(), safe_name_character);
}

bool is_our_partial_installer_name(const std::string& name) {
    constexpr std::string_view prefix = "TARVISK-Setup-";
    if (name.rfind(prefix, 0) != 0) return false;
    std::string version;
    if (ends_with(name, ".exe.part") || ends_with(name, ".zip.part"))
        version = name.substr(prefix.size(), name.size() - prefix.size() - 9);
    return !version.empty() && version.front() != '.' && version.back() != '.' &&
           std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

int sweep_stale(const std::vector<SweptFolder>& folders, std::chrono::seconds older_than) {
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& swept : folders) {
        auto ours = [&](const std::string& name) {
            if (is_our_temporary_name(name, swept.names)) return true;
            switch (swept.partials) {
                case Partials::None: return false;
                case Partials::Packages: return is_our_partial_package_name(name);
                case Partials::Installers: return is_our_partial_installer_name(name);
            }
            return false;
        };
        std::error_code ec;
        fs::directory_iterator it(swept.folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const auto& entry = it->path();
            if (!ours(text_paths::to_utf8(entry.filename()))) continue;
            const auto found = file_io::inspect(entry);
            if (found.link || !found.regular || !found.ours) continue;
            std::error_code time_ec;
            const auto modified = fs::last_write_time(entry, time_ec);
            if (time_ec || now - modified < older_than) continue;
            if (fs::remove(entry, time_ec)) ++removed;
        }
    }
    return removed;
}

int sweep_stale_temporaries(const std::vector<fs::path>& folders, std::chrono::seconds older_than,
                            const std::vector<fs::path>& own_folders) {
    std::vector<SweptFolder> swept;
    for (const auto& folder : folders) {
        const bool own = std::find(own_folders.begin(), own_folders.end(), folder) != own_folders.end();
        swept.push_back({folder, own ? TemporaryNames::AlsoUnmarked : TemporaryNames::Marked, Partials::None});
    }
    return sweep_stale(swept, older_than);
}

int sweep_left_behind(const fs::path& data, const std::optional<fs::path>& home) {
    std::vector<SweptFolder> swept{{data, TemporaryNames::AlsoUnmarked, Partials::None}};
    const std::pair<const char*, Partials> own[] = {
        {"secrets", Partials::None}, {"downloads", Partials::Packages}, {"updates", Partials::Installers}};
    for (const auto& [name, partials] : own) {
        // A folder of ours that has become a link leads out: nothing there is ours to remove.
        const auto found = file_io::inspect(data / name);
        if (found.exists && !found.link && found.folder && found.ours)
            swept.push_back({data / name, TemporaryNames::AlsoUnmarked, partials});
    }
    if (home && !home->empty()) {
        swept.push_back({*home, TemporaryNames::Marked, Partials::None});
        swept.push_back({*home / "Desktop", TemporaryNames::Marked, Partials::None});
    }
    return sweep_stale(swept);
}

}  // namespace paths
