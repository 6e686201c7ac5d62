#include "ipa/ipa_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <cerrno>
#include <optional>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/paths.h"
#include "ipa/zip_directory.h"

namespace ipa_utils {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_CHUNK_BYTES = 1 << 20;

bool has_ipa_extension(const fs::path& path) {
    auto ext = path.extension().string();
    if (ext.size() != 4) return false;
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".ipa";
}

[[noreturn]] void refuse(const char* message, std::exception_ptr cause = nullptr) {
    throw IpaValidationError(message, std::move(cause));
}

[[noreturn]] void read_failed(int system_errno) {
    const std::string text = std::strerror(system_errno);
    throw IpaValidationError("Не удалось прочитать IPA: " + text,
                             std::make_exception_ptr(std::system_error(system_errno, std::generic_category())));
}

// Opens without following a link planted after the check, and only a
// regular file: a FIFO or device would block or never end.
int open_regular_no_follow(const fs::path& path) {
    const int fd = file_io::open_regular_for_reading(path);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR || errno == EINVAL)
            refuse("IPA-файл не найден или является небезопасной ссылкой.");
        read_failed(errno);
    }
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser() { file_io::close(fd); }
};

// Splits at "/" after turning backslashes into "/", dropping empty and "."
// components. Returns false when the name is absolute, climbs with "..",
// names no component at all, starts with a drive letter or holds a
// control character.
bool split_entry_name(std::string_view name, std::vector<std::string_view>& components) {
    components.clear();
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    // Control characters have no place in a file name (and readers disagree on them).
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
        auto part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    // A name of no components names the folder itself; a drive letter in
    // front ("C:x") is a path of its own on Windows.
    if (components.empty()) return false;
    const auto first = components.front();
    if (first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) return false;
    return true;
}

// Where an entry lies in the file: its local header and its data. The local
// header's name is taken to be as long as the directory's and its extra
// field empty, so the end is never later than the real one; entries that
// overlap even so overlap for certain.
struct Span {
    std::uint64_t start = 0, end = 0;
};

Span span_of(const zip_directory::Entry& entry) {
    constexpr std::uint64_t LOCAL_HEADER_BYTES = 30;
    const std::uint64_t start = entry.local_header_offset;
    const std::uint64_t length = LOCAL_HEADER_BYTES + entry.name.size() + entry.compressed_size;
    return {start, start > UINT64_MAX - length ? UINT64_MAX : start + length};
}

// Entries sharing bytes are how the known ZIP bombs multiply one block of
// data many times over; no packer writes them.
bool spans_overlap(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end) return true;
    return false;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string safe_ipa_filename(std::optional<std::string_view> identifier) {
    std::string_view text = identifier.value_or(std::string_view{});
    const auto* ws = " \t\n\r\v\f";
    auto first = text.find_first_not_of(ws);
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    text = text.substr(0, text.find_last_not_of(ws) + 1);

    std::string out;
    bool in_run = false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (allowed) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    auto strip = [](std::string& s, std::string_view chars, bool front) {
        if (front) s.erase(0, std::min(s.size(), s.find_first_not_of(chars)));
        auto last = s.find_last_not_of(chars);
        s.erase(last == std::string::npos ? 0 : last + 1);
    };
    strip(out, " ._-", true);
    if (out.empty()) out = "application";
    out.resize(std::min(out.size(), MAX_FILENAME_LENGTH));
    strip(out, " .", false);
    if (out.empty()) out = "application";
    return out + ".ipa";
}

fs::path validate_ipa(const fs::path& path) {
    if (!has_ipa_extension(path)) refuse("Файл должен иметь расширение .ipa.");

    std::error_code ec;
    auto link_status = fs::symlink_status(path, ec);
    if (ec || fs::is_symlink(link_status) || !fs::is_regular_file(link_status))
        refuse("IPA-файл не найден или является небезопасной ссылкой.");

    const int fd = open_regular_no_follow(path);
    FdCloser closer{fd};
    const auto size = file_io::size_of(fd);
    if (!size || *size == 0) refuse("IPA-файл пуст.");

    bool found_app = false;
    try {
        zip_directory::Reader directory(fd, *size);
        if (directory.entry_count() == 0) refuse("IPA-архив пуст.");
        if (directory.entry_count() > MAX_IPA_ENTRIES)
            refuse("В IPA слишком много файлов; пакет выглядит повреждённым.");
        std::vector<std::string_view> components;
        std::vector<Span> spans;
        spans.reserve(static_cast<std::size_t>(directory.entry_count()));
        directory.for_each([&](const zip_directory::Entry& entry) {
            if (!split_entry_name(entry.name, components)) refuse("IPA содержит небезопасные пути внутри архива.");
            spans.push_back(span_of(entry));
            if (found_app || components.size() != 3) return true;
            const bool directory_entry = entry.name.back() == '/' || entry.name.back() == '\\';
            if (components[0] == "Payload" && ends_with(components[1], ".app") && components[2] == "Info.plist" &&
                !directory_entry && entry.uncompressed_size > 0)
                found_app = true;
            return true;
        });
        if (spans_overlap(spans)) refuse("IPA повреждён: файлы внутри архива накладываются друг на друга.");
    } catch (const zip_directory::FormatError&) {
        refuse("IPA повреждён: это не корректный ZIP-архив.", std::current_exception());
    } catch (const std::system_error& e) {
        read_failed(e.code().value());
    }
    if (!found_app) refuse("В IPA не найдено приложение Payload/*.app/Info.plist.");
    return path;
}

namespace {

void copy_into(const fs::path& source, int out_fd) {
    const int in_fd = file_io::open_regular_for_reading(source);
    if (in_fd < 0) throw std::system_error(errno, std::generic_category(), source.string());
    FdCloser guard{in_fd};
    std::vector<char> buffer(COPY_CHUNK_BYTES);
    for (;;) {
        const auto n = file_io::read_some(in_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), source.string());
        if (n == 0) break;
        for (std::int64_t done = 0; done < n;) {
            const auto w = file_io::write_some(out_fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw std::system_error(errno, std::generic_category(), "write");
            done += w;
        }
    }
    if (file_io::sync(out_fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
}

// The cause in words a user can act on; the system's own text stays in the log as the cause.
std::string write_failure_reason(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
            case EACCES:
            case EPERM:
                return "нет прав на запись в выбранную папку. Выберите другую папку.";
            case ENOSPC:
#ifdef EDQUOT
            case EDQUOT:
#endif
                return "на диске не хватает места.";
            case EROFS:
                return "выбранная папка доступна только для чтения.";
            case ENOENT:
            case ENOTDIR:
                return "выбранная папка больше не существует.";
            case ENAMETOOLONG:
                return "слишком длинное имя файла.";
            default:
                break;
        }
    }
    return "ошибка записи на диск.";
}

[[noreturn]] void save_failed(const std::system_error& e) {
    throw IpaValidationError(std::string("Не удалось сохранить IPA: ") + write_failure_reason(e.code()),
                             std::make_exception_ptr(e));
}

}  // namespace

fs::path export_ipa(const fs::path& source, const fs::path& destination) {
    validate_ipa(source);
    std::error_code ec;
    const auto resolved_source = fs::canonical(source, ec);
    if (ec) refuse("IPA-файл не найден или является небезопасной ссылкой.");

    if (!has_ipa_extension(destination)) refuse("Файл сохранения должен иметь расширение .ipa.");
    if (fs::is_symlink(fs::symlink_status(destination, ec))) refuse("Нельзя сохранять IPA через символическую ссылку.");

    const auto folder_given = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    const auto folder = fs::canonical(folder_given, ec);
    if (ec) refuse("Выбранная папка сохранения не существует.");
    if (!fs::is_directory(folder)) refuse("Выбранный путь сохранения не является папкой.");
    const auto target = folder / destination.filename();

    if (fs::weakly_canonical(target, ec) == resolved_source && !ec) return resolved_source;

    // The hidden partial file beside the target; its creation failing passes as the system's error.
    std::string prefix(".");
    prefix += target.stem().string();
    prefix += ".tarvisk-";
    std::optional<paths::TempFile> created;
    try {
        created.emplace(target.parent_path(), prefix, ".part.ipa");
    } catch (const std::system_error& e) {
        save_failed(e);
    }
    auto& partial = *created;
    try {
        copy_into(resolved_source, partial.fd());
        partial.close();
        validate_ipa(partial.path());
        if (file_io::replace(partial.path(), target) != 0)
            throw fs::filesystem_error("rename", partial.path(), target, std::error_code(errno, std::generic_category()));
    } catch (const fs::filesystem_error& e) {
        save_failed(e);
    } catch (const IpaValidationError&) {
        throw;
    } catch (const std::system_error& e) {
        save_failed(e);
    }
    return target;
}

}  // namespace ipa_utils
