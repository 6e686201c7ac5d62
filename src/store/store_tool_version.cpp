#include "store/store_tool_version.h"

#include <QRegularExpression>

namespace store {

std::optional<ToolVersion> parse_tool_version(const std::string& output) {
    // Cobra's own line: the command's name, "version", then what the release
    // build set; a build from source says "dev" and is no release at all.
    static const QRegularExpression line("^\\s*ipatool version v?(\\d{1,4})\\.(\\d{1,4})\\.(\\d{1,4})\\s*$",
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size())));
    if (!match.hasMatch()) return std::nullopt;
    return ToolVersion{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

std::optional<ToolProfile> profile_of(const ToolVersion& version) {
    using namespace std::chrono_literals;
    struct Known {
        ToolVersion version;
        ToolLine line;
    };
    // Each one read against the tool's source or what its users paste from it.
    static const Known known[] = {{{2, 3, 1}, ToolLine::V2_3},
                                  {{2, 3, 2}, ToolLine::V2_3},
                                  {{2, 4, 0}, ToolLine::V2_4},
                                  {{2, 5, 0}, ToolLine::V2_5},
                                  {{2, 6, 0}, ToolLine::V2_5}};
    for (const auto& k : known) {
        if (k.version != version) continue;
        ToolProfile profile;
        profile.version = version;
        profile.line = k.line;
        if (k.line == ToolLine::V2_5) {
            // "preparing authentication; the first login may take a few minutes"
            profile.login_limit = 600s;
            profile.slow_first_sign_in = true;
        }
        return profile;
    }
    return std::nullopt;
}

}  // namespace store
