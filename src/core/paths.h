#pragma once
// Where the program finds its read-only files and where it keeps what it
// writes. Nothing is cached: every call computes its answer afresh.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace paths {

namespace fs = std::filesystem;
using platform::Platform;

// The folder that holds assets/ and tools/: the source tree in a development
// build, the folder of the running executable (links resolved) when packaged.
fs::path base_dir();

// The packaged build's private extraction folder; our packages install their
// files in place, so there is none and resources live under base_dir().
std::optional<fs::path> extraction_dir();

fs::path resource_path(std::initializer_list<std::string_view> components);

// The data-folder candidates in the order they are tried.
std::vector<fs::path> data_dir_candidates(Platform p = platform::host());

// The first usable candidate, created if missing; group and others lose any
// access on every call, the owner's own rights are never changed. Throws
// errors::OsError when no candidate is usable.
fs::path data_dir(Platform p = platform::host());
// When the last data_dir() had to fall back to the shared temporary folder
// because the user's own could not be used: the finished sentence that says
// which, why, and that App Store sign-in is off until it is fixed.
std::optional<std::string> data_folder_problem();
// The same choice over a given candidate list.
// A candidate that is a link is followed only to a folder of this user's
// with mode 0700; a link elsewhere, or a folder of another user's, is
// refused with an OsError naming it rather than passed over for the next.
fs::path first_usable_dir(const std::vector<fs::path>& candidates, Platform p = platform::host());
// The link the data folder was last found through, if it was one: for the log.
std::optional<fs::path> followed_data_link();

fs::path log_path(Platform p = platform::host());
fs::path downloads_dir(Platform p = platform::host());
// Throws errors::OsError (saying data_folder_problem()) while the data folder
// is the shared temporary one: secrets are never kept there.
fs::path secrets_dir(Platform p = platform::host());
// Downloaded program updates; created when missing.
fs::path updates_dir(Platform p = platform::host());

// The running program's own file, as the platform tells it (links not resolved).
fs::path executable_path();

// The target holds exactly `text` afterwards, or is unchanged when this
// throws; no temporary file is left behind either way.
void atomic_write_text(const fs::path& target, std::string_view text, bool private_file = false);

fs::path ipatool_path(Platform p = platform::host());
// The same choice with its inputs spelled out.
fs::path ipatool_path_in(const fs::path& base, const std::optional<fs::path>& extraction, Platform p);

// A new file in `folder` named prefix + random + suffix, created exclusively
// (never through a link) and readable only by its owner; closed and removed
// when it goes out of scope, whatever happened. Creation failures throw
// std::system_error.
class TempFile {
public:
    TempFile(const fs::path& folder, const std::string& prefix, const std::string& suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    int close();

private:
    int fd_ = -1;
    fs::path path_;
};

// Which names count as ours: only those carrying our marker, or in folders
// only we write to, also the unmarked names earlier versions used.
enum class TemporaryNames { Marked, AlsoUnmarked };

// Our own temporary files: ".{name}.tarvisk-{token}.tmp" of an atomic write
// and ".{stem}.tarvisk-{token}.part.ipa" of an export; with AlsoUnmarked the
// older ".{name}.{token}.tmp" as well.
bool is_our_temporary_name(const std::string& name, TemporaryNames accepted = TemporaryNames::Marked);

// Removes, from each folder (not below it), our own temporary files left
// by a process that was killed mid-write: regular files of ours with our
// naming pattern, untouched for longer than `older_than`. The unmarked
// older names count only in `own_folders` (our data folder's). Never
// throws. Returns how many were removed.
int sweep_stale_temporaries(const std::vector<fs::path>& folders,
                            std::chrono::seconds older_than = std::chrono::hours(1),
                            const std::vector<fs::path>& own_folders = {});

// The whole content of a small file, or nullopt when it is larger than
// `max_bytes` or cannot be read. Never throws.
std::optional<std::string> read_small_file(const fs::path& file, std::size_t max_bytes);

// A random text of `length` characters from [a-z0-9] for temporary names.
std::string random_token(std::size_t length = 10);

}  // namespace paths
