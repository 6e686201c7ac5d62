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

// A folder the program keeps inside its data folder (`parent / name`),
// created for its owner alone when missing. Taken only when it is a real
// folder of this user's: never a link (on Windows also a junction or any
// other reparse point), a file, a pipe or another user's folder, since what
// the program writes there, and later removes, must stay inside. Throws
// errors::OsError with a sentence that names it.
fs::path own_folder(const fs::path& parent, std::string_view name, Platform p = platform::host());

// These three are own_folder()s of the data folder.
fs::path downloads_dir(Platform p = platform::host());
// Throws errors::OsError (saying data_folder_problem()) while the data folder
// is the shared temporary one: secrets are never kept there.
fs::path secrets_dir(Platform p = platform::host());
// Downloaded program updates.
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

// What a folder of the sweep may hold of ours besides temporaries: the
// partial files of the program's own downloads, by the names it gives them.
enum class Partials { None, Packages, Installers };

// A package being downloaded, "{stem}.part.ipa", and the tool's scratch file
// beside it, "{stem}.part.ipa.tmp", the stem as safe file names make it.
bool is_our_partial_package_name(const std::string& name);
// An update being downloaded: "TARVISK-Setup-{version}.exe.part" or ".zip.part".
bool is_our_partial_installer_name(const std::string& name);

struct SweptFolder {
    fs::path folder;
    TemporaryNames names = TemporaryNames::Marked;
    Partials partials = Partials::None;
};
int sweep_stale(const std::vector<SweptFolder>& folders, std::chrono::seconds older_than = std::chrono::hours(1));

// What a killed run may have left: in the data folder and its own folders
// (never through a link out of it) our temporaries and partial downloads;
// beside the user's own files in `home` and its Desktop only names carrying
// our marker. Older than an hour each. Never throws.
int sweep_left_behind(const fs::path& data, const std::optional<fs::path>& home);

// The whole content of a small file, or nullopt when it is larger than
// `max_bytes` or cannot be read. Never throws.
std::optional<std::string> read_small_file(const fs::path& file, std::size_t max_bytes);

// A random text of `length` characters from [a-z0-9] for temporary names.
std::string random_token(std::size_t length = 10);

}  // namespace paths
