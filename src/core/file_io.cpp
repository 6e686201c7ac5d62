#include "core/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_io {

#if defined(_WIN32)

namespace {

// A symbolic link, a junction or a mount point: each leads elsewhere, and
// a junction needs no privilege at all to make.
bool reparse_point(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Windows has no O_NOFOLLOW: the name is looked at first, which leaves a
// short window, but only its owner can change what lies in the user's profile.
int open_checked(const fs::path& path, int flags, int mode) {
    if (reparse_point(::GetFileAttributesW(path.c_str()))) {
        errno = ELOOP;
        return -1;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    errno = ::_wsopen_s(&fd, path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, mode);
    return errno == 0 ? fd : -1;
}

}  // namespace

int open_regular_for_reading(const fs::path& path) { return open_checked(path, _O_RDONLY, 0); }

int open_regular_for_appending(const fs::path& path) {
    return open_checked(path, _O_WRONLY | _O_APPEND | _O_CREAT, _S_IREAD | _S_IWRITE);
}

int create_new(const fs::path& path) {
    int fd = -1;
    errno = ::_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE);
    return errno == 0 ? fd : -1;
}

std::int64_t read_some(int fd, void* out, std::size_t size) {
    return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

std::int64_t read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle, out, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return got;
}

std::int64_t write_some(int fd, const void* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

std::optional<std::uint64_t> size_of(int fd) {
    const auto size = ::_filelengthi64(fd);
    if (size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

int sync(int fd) { return ::_commit(fd); }

int replace(const fs::path& from, const fs::path& to) {
    // No MOVEFILE_COPY_ALLOWED: a copy across volumes would not be one step.
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    DWORD pause_ms = 1;
    for (DWORD waited = 0;; waited += pause_ms, pause_ms = std::min<DWORD>(pause_ms * 2, 100)) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return 0;
        const DWORD error = ::GetLastError();
        const bool momentary = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                               error == ERROR_LOCK_VIOLATION;
        if (!momentary || waited >= 2000) {
            errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                    : error == ERROR_DISK_FULL                                      ? ENOSPC
                    : momentary                                                     ? EACCES
                                                                                    : EIO;
            return -1;
        }
        ::Sleep(pause_ms);
    }
}
int close(int fd) { return ::_close(fd); }
void restrict_to_owner(int) {}
void restrict_to_owner(const fs::path&, bool) {}

Inspection inspect(const fs::path& path) {
    Inspection out;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    std::error_code ec;
    const auto own = fs::symlink_status(path, ec);
    if (attributes == INVALID_FILE_ATTRIBUTES && (ec || !fs::exists(own))) return out;
    out.exists = true;
    // The runtime's own idea of a link misses junctions: the attribute does not.
    out.link = reparse_point(attributes) || fs::is_symlink(own);
    const auto target = out.link ? fs::status(path, ec) : own;
    out.folder = !ec && fs::is_directory(target);
    out.regular = !ec && fs::is_regular_file(target);
    out.ours = true;
    out.mode = OWNER_ONLY_DIR_MODE;
    return out;
}

bool usable_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<fs::path> account_home() {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile) return fs::path(profile);
    return std::nullopt;
}

namespace {
// What _get_osfhandle gives for a slot a windowed program was started without.
constexpr intptr_t NO_CONSOLE_STREAM = -2;
}  // namespace

bool has_stderr() {
    const intptr_t handle = ::_get_osfhandle(2);
    return handle != -1 && handle != NO_CONSOLE_STREAM;
}

void hold_standard_slots() {
    for (int slot = 0; slot <= 2; ++slot) {
        if (::_get_osfhandle(slot) != -1) continue;
        int null = -1;
        if (::_sopen_s(&null, "NUL", _O_RDWR | _O_NOINHERIT, _SH_DENYNO, 0) != 0) return;
        if (null != slot) {
            ::_dup2(null, slot);
            ::_close(null);
        }
    }
}

int route_stderr_into_pipe() {
    // Hold slot 2 first, so the pipe's reading end does not land there.
    if (!has_stderr()) {
        int null = -1;
        ::_sopen_s(&null, "NUL", _O_WRONLY | _O_NOINHERIT, _SH_DENYNO, 0);
    }
    int fds[2];
    if (::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0) return -1;
    if (::_dup2(fds[1], 2) != 0) {
        ::_close(fds[0]);
        ::_close(fds[1]);
        return -1;
    }
    ::_close(fds[1]);
    // What writes to the system's own standard error handle goes there too.
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
    return fds[0];
}

void detach_stderr() {
    int null = -1;
    if (::_sopen_s(&null, "NUL", _O_WRONLY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) return;
    ::_dup2(null, 2);
    ::_close(null);
}

#else

namespace {

int open_regular(const fs::path& path, int flags, mode_t mode) {
    // Non-blocking until it is known to be a regular file: opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int open_regular_for_reading(const fs::path& path) { return open_regular(path, O_RDONLY, 0); }

int open_regular_for_appending(const fs::path& path) {
    return open_regular(path, O_WRONLY | O_APPEND | O_CREAT, OWNER_ONLY_FILE_MODE);
}

int create_new(const fs::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, OWNER_ONLY_FILE_MODE);
}

std::int64_t read_some(int fd, void* out, std::size_t size) { return ::read(fd, out, size); }

std::int64_t read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, out, size, static_cast<off_t>(offset));
}

std::int64_t write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

std::optional<std::uint64_t> size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

int sync(int fd) { return ::fsync(fd); }
int close(int fd) { return ::close(fd); }
int replace(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }
void restrict_to_owner(int fd) { ::fchmod(fd, OWNER_ONLY_FILE_MODE); }

void restrict_to_owner(const fs::path& path, bool) {
    // Group and others lose what they had; the owner's own rights stay as
    // the owner set them (a folder made read-only is the owner's choice).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const mode_t kept = st.st_mode & 07700;
    if (kept != (st.st_mode & 07777)) ::chmod(path.c_str(), kept);
}

Inspection inspect(const fs::path& path) {
    Inspection out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    out.exists = true;
    out.link = S_ISLNK(st.st_mode);
    if (out.link) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) return out;
        st = target;
    }
    out.folder = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.ours = st.st_uid == ::geteuid();
    out.mode = st.st_mode & 07777;
    return out;
}

bool usable_folder(const fs::path& path) { return ::access(path.c_str(), R_OK | W_OK | X_OK) == 0; }

std::optional<fs::path> account_home() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

bool has_stderr() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

void hold_standard_slots() {
    for (int slot = 0; slot <= 2; ++slot) {
        if (::fcntl(slot, F_GETFD) != -1) continue;
        // Opened without close-on-exec: a child started later finds its standard slots taken too.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return;
        if (null != slot) {
            ::dup2(null, slot);
            ::close(null);
        }
    }
}

int route_stderr_into_pipe() {
    // Hold slot 2 first, so neither the pipe nor a later file lands there.
    if (!has_stderr()) ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    if (::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    return fds[0];
}

void detach_stderr() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

#endif

}  // namespace file_io
