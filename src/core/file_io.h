#pragma once
// Files and descriptors the way each platform offers them: the one place
// that knows POSIX calls from the Windows C runtime's. Everything returns
// the platform's own failure (-1 and errno), never throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace file_io {

namespace fs = std::filesystem;

// Access only the owner has: folders and files that hold the user's data.
inline constexpr unsigned OWNER_ONLY_DIR_MODE = 0700;
inline constexpr unsigned OWNER_ONLY_FILE_MODE = 0600;

// Opens for reading only a regular file, never through a link at the last
// component (a FIFO or device would block, a link planted after a check
// would lead elsewhere). -1 and errno: ELOOP or ENOENT for a link or
// nothing there, EINVAL for something that is not a regular file.
int open_regular_for_reading(const fs::path& path);
// The same for appending, creating the file for its owner only.
int open_regular_for_appending(const fs::path& path);
// A file that did not exist before, for its owner only; EEXIST when it did.
int create_new(const fs::path& path);

std::int64_t read_some(int fd, void* out, std::size_t size);
std::int64_t read_at(int fd, void* out, std::size_t size, std::uint64_t offset);
std::int64_t write_some(int fd, const void* data, std::size_t size);
std::optional<std::uint64_t> size_of(int fd);
int sync(int fd);
int close(int fd);

// Puts `from` in the place of `to` in one step; readers see the old file or
// the new one, never a part. On Windows a file being replaced by another
// writer, or held open by a reader that did not share deletion (a scanner,
// an indexer), refuses for a moment: the move is tried again for up to about
// two seconds before it fails. 0, or -1 and errno.
int replace(const fs::path& from, const fs::path& to);

// Owner-only access where the platform has such modes (on Windows the
// user's profile folder already is private): a path's group and others lose
// their rights, its owner's stay; a descriptor's file becomes 0600. Failure
// changes nothing.
void restrict_to_owner(int fd);
void restrict_to_owner(const fs::path& path, bool folder);

// What a path is, without following a link, and for a link where it leads.
struct Inspection {
    bool exists = false;
    bool link = false;
    bool folder = false;        // the path itself, or where a link leads
    bool regular = false;       // the same for a plain file
    bool ours = false;          // owned by this user (always true on Windows)
    unsigned mode = 0;          // permission bits of what it is or leads to
};
Inspection inspect(const fs::path& path);

// Whether this user may read, write and enter the folder.
bool usable_folder(const fs::path& path);

// The user's home folder as the account database has it, when the environment does not say.
std::optional<fs::path> account_home();

// The standard error stream: whether the process has one, and the pipe the
// log reads it through.
bool has_stderr();
// Holds each of the standard slots 0 to 2 that is closed with the null
// device, so that no file the program opens later takes a stream's place
// (the next descriptor is the lowest free one). A slot that has no stream
// but is held (a windowed Windows program has no console) is left alone.
void hold_standard_slots();
// Makes the write end of a new pipe the process's standard error; returns
// the read end, or -1.
int route_stderr_into_pipe();
// Points standard error at nothing, so the pipe's reader sees its end.
void detach_stderr();

}  // namespace file_io
