#pragma once
// The ipatool versions the program knows, and every way in which they
// differ for it, in this one place. The shipped tool is asked its version
// once per start; a version not listed here is not used at all, since its
// command lines and answers could differ in ways nobody has read yet.

#include <QString>

#include <chrono>
#include <compare>
#include <optional>
#include <string>

namespace store {

struct ToolVersion {
    int major = 0, minor = 0, patch = 0;
    auto operator<=>(const ToolVersion&) const = default;
    QString text() const { return QString("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};

// Lines of releases that behave alike where the program looks.
enum class ToolLine {
    V2_3,  // 2.3.1, 2.3.2: sign-in through Apple's older endpoints
    V2_4,  // 2.4.0: the sign-in replaced; Apple's transient answers reach the program as before
    V2_5,  // 2.5.0, 2.6.0: the tool prepares the sign-in (minutes, the first time) and retries it itself
};

// What the program does differently for a line.
struct ToolProfile {
    ToolVersion version;
    ToolLine line = ToolLine::V2_3;
    // The limit of one `auth login` run.
    std::chrono::seconds login_limit{120};
    // The tool first prepares the sign-in, which its first run on a computer
    // may spend minutes on: the user is told before it starts.
    bool slow_first_sign_in = false;
};

// The version in what `ipatool --version` printed ("ipatool version 2.3.2").
std::optional<ToolVersion> parse_tool_version(const std::string& output);
// The profile of a known version; none for any other.
std::optional<ToolProfile> profile_of(const ToolVersion& version);

}  // namespace store
