#pragma once
// The app's Info.plist read from a package while it is still being written
// front to back (a download): a ZIP archive's local headers come in order,
// each before its data, so an Info.plist placed early can be read long
// before the rest arrives. Nothing the archive claims is trusted: every
// size is bounded, every read waits for the bytes to be there, and an
// archive that cannot be walked this way is simply not read early (the
// whole package, once it has come, is checked as any other).

#include <cstdint>
#include <optional>
#include <string>

namespace ipa_utils {

enum class EarlyScan {
    NeedMore,  // the bytes so far end before the Info.plist does
    Found,     // info_plist() holds it, checked against its CRC-32
    NotEarly,  // it cannot be had this way: wait for the whole package
};

class EarlyInfoPlistReader {
public:
    // Looks at the first `available` bytes of the file open at `fd` (what
    // has been written so far), going on from where the last call stopped.
    // Never throws; a read failure counts as bytes not there yet.
    EarlyScan advance(int fd, std::uint64_t available);

    const std::optional<std::string>& info_plist() const { return found_; }
    // Found as the archive's last file, the central directory right after
    // it: everything else has come already, and ending the download there
    // would save nothing but lose the whole package.
    bool found_last() const { return found_last_; }
    // Where the scan stands: the local header it waits at.
    std::uint64_t position() const { return next_; }

private:
    EarlyScan give_up() {
        gave_up_ = true;
        return EarlyScan::NotEarly;
    }

    std::uint64_t next_ = 0;
    std::uint64_t entries_ = 0;
    bool gave_up_ = false;
    bool found_last_ = false;
    std::optional<std::string> found_;
};

}  // namespace ipa_utils
