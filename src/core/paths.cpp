#include "core/paths.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include "core/build_flavour.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/text_paths.h"

namespace paths {
namespace {

constexpr int MAX_TEMP_NAME_ATTEMPTS = 100;

std::string trimmed(std::string_view text) {
    const auto* ws = " \t\r\n\v\f";
    auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(ws);
    return std::string(text.substr(first, last - first + 1));
}

fs::path home_dir() {
    if (const auto home = text_paths::environment("HOME"); home && !home->empty()) return text_paths::from_utf8(*home);
    if (auto home = file_io::account_home()) return *home;
    return fs::path("/");
}

std::system_error last_os_error(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void make_owner_only(const fs::path& folder) {
    file_io::restrict_to_owner(folder, /*folder=*/true);  // failure is fine: privacy then rests on the location
}

void write_all(int fd, std::string_view data, const fs::path& path) {
    while (!data.empty()) {
        const auto n = file_io::write_some(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_os_error(path.string());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

enum class FolderOwnership { Ours, LinkToOurs, LinkElsewhere, Foreign };

// A data folder must be ours: a link or another user's folder (the shared
// temporary folder is writable by anyone) could hand our files to them. A
// link is accepted when what it leads to is ours and closed to everyone else.
FolderOwnership ownership_of(const fs::path& folder, Platform p) {
    if (p == Platform::Windows) return FolderOwnership::Ours;
    const auto found = file_io::inspect(folder);
    if (found.link) {
        const bool closed_and_ours = found.folder && found.ours && found.mode == file_io::OWNER_ONLY_DIR_MODE;
        return closed_and_ours ? FolderOwnership::LinkToOurs : FolderOwnership::LinkElsewhere;
    }
    return found.folder && found.ours ? FolderOwnership::Ours : FolderOwnership::Foreign;
}

std::mutex followed_link_mutex;
std::optional<fs::path> followed_link;

}  // namespace

TempFile::TempFile(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    const auto where = folder.empty() ? fs::path(".") : folder;
    for (int attempt = 0; attempt < MAX_TEMP_NAME_ATTEMPTS; ++attempt) {
        auto candidate = where / (prefix + random_token() + suffix);
        fd_ = file_io::create_new(candidate);
        if (fd_ >= 0) {
            path_ = candidate;
            return;
        }
        if (errno != EEXIST) throw last_os_error(candidate.string());
    }
    throw std::system_error(EEXIST, std::generic_category(), where.string());
}

TempFile::~TempFile() {
    close();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

int TempFile::close() {
    int rc = 0;
    if (fd_ >= 0) rc = file_io::close(fd_);
    fd_ = -1;
    return rc;
}

std::string random_token(std::size_t length) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out(length, 'a');
    for (auto& c : out) c = alphabet[pick(engine)];
    return out;
}

// The running program's own file, as the platform tells it.
fs::path executable_path() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const auto length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer);
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    return fs::path(buffer.c_str());
#else
    return fs::path("/proc/self/exe");
#endif
}

fs::path base_dir() {
    std::error_code ec;
    if (const auto source = build_flavour::source_dir()) {
        auto resolved = fs::canonical(*source, ec);
        return ec ? fs::absolute(*source) : resolved;
    }
    auto exe = fs::canonical(executable_path(), ec);
    if (!ec) return exe.parent_path();
    return fs::current_path();
}

std::optional<fs::path> extraction_dir() { return std::nullopt; }

fs::path resource_path(std::initializer_list<std::string_view> components) {
    fs::path out = extraction_dir().value_or(base_dir());
    for (auto c : components) out /= fs::path(std::string(c));
    return out;
}

std::vector<fs::path> data_dir_candidates(Platform p) {
    std::vector<fs::path> out;
    if (const auto local = text_paths::environment("LOCALAPPDATA")) {
        const fs::path root = text_paths::from_utf8(trimmed(*local));
        if (!root.empty() && root.is_absolute()) out.push_back(root / "TARVISK");
    }
    if (p == Platform::MacOS) out.push_back(home_dir() / "Library" / "Application Support" / "Tarvisk");
    out.push_back(home_dir() / ".tarvisk");
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    out.push_back((ec ? fs::path("/tmp") : tmp) / "TARVISK");
    return out;
}

namespace {

std::mutex data_problem_mutex;
std::optional<std::string> data_problem;

// Why a folder could not be used, as the end of a Russian sentence.
std::string why_unusable(const std::error_code& ec) {
    if (!ec) return "в неё нельзя записывать";
    if (ec == std::errc::read_only_file_system) return "диск, на котором она лежит, доступен только для чтения";
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) return "на её месте лежит файл";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "нет прав на её создание";
    if (ec == std::errc::no_space_on_device) return "на диске нет места";
    return "её не удалось создать";
}

fs::path first_usable_dir_noting(const std::vector<fs::path>& candidates, Platform p,
                                 std::vector<std::string>& refusals);

}  // namespace

fs::path data_dir(Platform p) {
    const auto candidates = data_dir_candidates(p);
    std::vector<std::string> refusals;
    auto chosen = first_usable_dir_noting(candidates, p, refusals);
    std::optional<std::string> problem;
    // The last candidate is the temporary folder every user of the machine shares.
    if (candidates.size() > 1 && chosen == candidates.back() && !refusals.empty())
        problem = "Папка данных «" + text_paths::to_utf8(candidates.front()) + "» недоступна: " + refusals.front() +
                  ". Tarvisk временно хранит данные в «" + text_paths::to_utf8(chosen) +
                  "», а вход в App Store выключен, пока папка не будет исправлена.";
    std::lock_guard lock(data_problem_mutex);
    data_problem = problem;
    return chosen;
}

std::optional<std::string> data_folder_problem() {
    std::lock_guard lock(data_problem_mutex);
    return data_problem;
}

fs::path first_usable_dir(const std::vector<fs::path>& candidates, Platform p) {
    std::vector<std::string> refusals;
    return first_usable_dir_noting(candidates, p, refusals);
}

namespace {

fs::path first_usable_dir_noting(const std::vector<fs::path>& candidates, Platform p,
                                 std::vector<std::string>& refusals) {
    std::exception_ptr last_error;
    std::error_code last_code;
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // A dangling link is refused below, not passed over as a folder that cannot be made.
        if (!fs::is_symlink(fs::symlink_status(candidate, ec))) fs::create_directories(candidate, ec);
        std::error_code link_ec;
        const bool link = fs::is_symlink(fs::symlink_status(candidate, link_ec));
        if (!link && (ec || !fs::is_directory(candidate))) {
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            refusals.push_back(why_unusable(ec));
            last_code = ec;
            last_error = std::make_exception_ptr(std::system_error(ec, candidate.string()));
            continue;
        }
        const auto ownership = ownership_of(candidate, p);
        const auto refused = std::make_error_code(std::errc::permission_denied);
        if (ownership == FolderOwnership::LinkElsewhere)
            throw errors::OsError("Папка данных «" + candidate.string() +
                                      "» — ссылка на папку, которая не принадлежит вам или открыта другим "
                                      "пользователям. Tarvisk не хранит там данные: удалите ссылку или направьте её "
                                      "на свою папку с правами 0700.",
                                  refused);
        if (ownership == FolderOwnership::Foreign)
            throw errors::OsError("Папка данных «" + candidate.string() +
                                      "» принадлежит другому пользователю. Tarvisk не хранит там данные: удалите её "
                                      "или верните себе (например, если программу запускали от имени администратора).",
                                  refused);
        if (ownership == FolderOwnership::Ours) make_owner_only(candidate);
        if (!file_io::usable_folder(candidate)) {
            refusals.push_back(why_unusable({}));
            continue;
        }
        std::lock_guard lock(followed_link_mutex);
        followed_link = ownership == FolderOwnership::LinkToOurs ? std::optional<fs::path>(candidate) : std::nullopt;
        return candidate;
    }
    throw errors::OsError("Не удалось создать папку данных TARVISK", last_code, last_error);
}

}  // namespace

std::optional<fs::path> followed_data_link() {
    std::lock_guard lock(followed_link_mutex);
    return followed_link;
}

fs::path log_path(Platform p) { return data_dir(p) / "app.log"; }

fs::path downloads_dir(Platform p) { return own_folder(data_dir(p), "downloads", p); }

fs::path updates_dir(Platform p) { return own_folder(data_dir(p), "updates", p); }

fs::path secrets_dir(Platform p) {
    const auto data = data_dir(p);
    if (const auto problem = data_folder_problem())
        throw errors::OsError(*problem, std::make_error_code(std::errc::permission_denied));
    auto dir = own_folder(data, "secrets", p);
    make_owner_only(dir);
    return dir;
}

void atomic_write_text(const fs::path& target, std::string_view text, bool private_file) {
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
    std::string prefix(".");
    prefix += target.filename().string();
    prefix += ".tarvisk-";
    TempFile temp(target.parent_path(), prefix, ".tmp");
    if (private_file) file_io::restrict_to_owner(temp.fd());
    // Bytes go out unchanged: "\n" stays a single line feed on every platform.
    write_all(temp.fd(), text, temp.path());
    if (file_io::sync(temp.fd()) != 0) throw last_os_error(temp.path().string());
    if (temp.close() != 0) throw last_os_error(temp.path().string());
    if (file_io::replace(temp.path(), target) != 0) throw last_os_error(target.string());
    if (private_file) file_io::restrict_to_owner(target, /*folder=*/false);
}

std::optional<std::string> read_small_file(const fs::path& file, std::size_t max_bytes) {
    // Never through a link, never a pipe that would wait for a writer.
    const int fd = file_io::open_regular_for_reading(file);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    if (const auto size = file_io::size_of(fd); size && *size <= max_bytes) {
        std::string bytes(static_cast<std::size_t>(*size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const auto n = file_io::read_some(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == bytes.size()) out = std::move(bytes);
    }
    file_io::close(fd);
    return out;
}

fs::path ipatool_path_in(const fs::path& base, const std::optional<fs::path>& extraction, Platform p) {
    const char* name = p == Platform::Windows ? "ipatool.exe" : "ipatool";
    if (extraction) {
        auto packaged = *extraction / "tools" / name;
        std::error_code ec;
        if (fs::is_regular_file(packaged, ec)) return packaged;
    }
    return base / "tools" / name;
}

fs::path ipatool_path(Platform p) { return ipatool_path_in(base_dir(), extraction_dir(), p); }

}  // namespace paths
