#pragma once
// The steps of restoring an App Store app onto a phone, taken alike by one
// chosen row (the library) and by many (the restore queue): the App Store
// number from the lookup or else from the phone, the download, the check
// that the package is the app that was asked for, and the two questions
// (a number when nothing else gives one, another app than the one chosen).
// The download blocks and runs on a job; the questions are the window's.

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

#include "features/dialogs.h"
#include "ipa/package_identity.h"
#include "store/store.h"

namespace workflow {

// "Текущей версии «X» нужна iOS 17.0, а на этом iPhone 15.8."
QString current_version_misfit_text(const QString& name, const QString& minimum, const QString& have);
// Whether a current version needing iOS `minimum` runs on a phone with `have`; either unknown: yes.
bool runs_on_phone(const QString& minimum, const QString& have);

// Where the package of `bundle` goes in `downloads`: named by its bundle ID,
// or by its number ("app_N") when only that is known.
std::filesystem::path package_target(const std::filesystem::path& downloads, const QString& bundle,
                                     std::optional<std::int64_t> app_id);
// Job side: downloads `bundle` (by `app_id` when there is one) to its package_target.
QString download_package(store::Store& store, const std::filesystem::path& downloads, const QString& bundle,
                         std::optional<std::int64_t> app_id, const std::function<void(int)>& progress,
                         const store::DownloadControl& control);

// No number anywhere and the bundle-only download refused: whether a number
// could get past its `failure` (not a Cancel, not a session that serves no download at all).
bool number_may_help(const std::exception_ptr& failure);
// No number anywhere and the bundle-only download refused (its `failure`):
// the user is asked for the App Store number of `name`; none when they cancel.
std::optional<std::int64_t> ask_app_id(dialogs::Dialogs& dialogs, const QString& name, const QString& failure);

// What a downloaded package holds, against the app that was asked for.
struct PackageMatch {
    // Another app than the asked bundle ID (a number may name any app).
    bool another = false;
    // The name it goes by from now on: the package's own when it says, else the asked one.
    QString name;
    QString bundle;  // the package's, when another
};
PackageMatch package_match(const QString& asked_name, const QString& asked_bundle,
                           const std::optional<ipa_utils::PackageIdentity>& identity);
// Another app was downloaded than the one chosen: whether the user has it installed all the same.
bool install_another_app(dialogs::Dialogs& dialogs, std::optional<std::int64_t> app_id, const PackageMatch& match,
                         const QString& asked_name, const QString& asked_bundle);
inline constexpr const char* ANOTHER_APP_REFUSED = "Установка отменена: скачано другое приложение.";

// Whether an installed package may meet the phone's Developer Mode question on
// its first start, and the words that tell the user where to switch it on.
bool may_need_developer_mode(const std::optional<ipa_utils::PackageIdentity>& package, const QString& phone_ios);
inline constexpr const char* DEVELOPER_MODE_HINT =
    "Если при первом запуске iPhone попросит включить Режим разработчика: Настройки → Конфиденциальность и "
    "безопасность → Режим разработчика, затем перезагрузите iPhone.";

}  // namespace workflow
