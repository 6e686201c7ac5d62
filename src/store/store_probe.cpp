// What one version of an app needs, learnt from its own package: no
// command of the App Store tool prints a version's MinimumOSVersion (its
// version metadata reads the Info.plist but gives only the display version
// and the date), so the package is downloaded far enough to read it.
#include "core/clean_text.h"
#include "core/text_paths.h"
#include "ipa/package_identity.h"
#include "store/store.h"

namespace store {
namespace {

constexpr int MAX_DISPLAY_VERSION_CHARACTERS = 64;

VersionProbe probe_of(const std::optional<ipa_utils::PackageIdentity>& identity) {
    VersionProbe probe;
    if (!identity) return probe;
    probe.minimum_os = clean_text::line(QString::fromStdString(identity->minimum_os_version), MAX_LISTED_MINIMUM_OS_CHARACTERS);
    probe.display_version =
        clean_text::line(QString::fromStdString(identity->short_version), MAX_DISPLAY_VERSION_CHARACTERS);
    return probe;
}

}  // namespace

VersionProbe Store::probe_version(const fs::path& dest, std::int64_t app_id, const QString& external_id,
                                  std::stop_source stop, std::function<void(std::uint64_t)> on_bytes) {
    DownloadControl control;
    control.version = external_id;
    control.stop = stop.get_token();
    control.on_bytes = std::move(on_bytes);
    control.end_at_info_plist = stop;
    // A look never obtains an app for the account behind the user's back.
    control.ask_before_purchase = true;
    try {
        const QString package = download_ipa(dest, std::nullopt, app_id, {}, control);
        VersionProbe probe = probe_of(ipa_utils::read_package_identity(text_paths::from_qstring(package)));
        probe.package = package;
        std::error_code ec;
        probe.fetched = fs::file_size(text_paths::from_qstring(package), ec);
        return probe;
    } catch (const EndedAtInfoPlist& ended) {
        VersionProbe probe = probe_of(ipa_utils::identity_of_info_plist(ended.info_plist));
        probe.fetched = ended.fetched;
        return probe;
    }
}

}  // namespace store
