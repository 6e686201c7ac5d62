#pragma once
// A folder made full for one child process: a small memory file system
// mounted over it, in a Linux mount namespace of the child's own (so nothing
// else on the machine sees it), and filled until nothing more fits.
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace full_disk {

// The child could not have a namespace or a mount here: the caller skips.
inline constexpr int CANNOT_MOUNT = 77;

// Runs `body` in a forked child in which `folder` is full, and returns the
// child's exit status: what `body` returned, or CANNOT_MOUNT.
inline int run_with_full(const std::filesystem::path& folder, const std::function<int()>& body) {
    std::filesystem::create_directories(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(CANNOT_MOUNT);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tarvisk-full", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(CANNOT_MOUNT);
        {
            std::ofstream filler(folder / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
            }
        }
        ::_exit(body());
    }
    if (child < 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace full_disk
#endif
