#include "features/restore_steps.h"

#include "ipa/ipa_utils.h"
#include "ipa/os_version.h"
#include "features/work_jobs.h"

namespace workflow {

QString current_version_misfit_text(const QString& name, const QString& minimum, const QString& have) {
    return QString("Текущей версии «%1» нужна iOS %2, а на этом iPhone %3.").arg(name, minimum, have);
}

bool runs_on_phone(const QString& minimum, const QString& have) {
    return ipa_utils::runs_on(ipa_utils::OsVersion::parse(minimum.toStdString()),
                              ipa_utils::OsVersion::parse(have.toStdString()));
}

std::filesystem::path package_target(const std::filesystem::path& downloads, const QString& bundle,
                                     std::optional<std::int64_t> app_id) {
    const QString name = bundle.isEmpty() && app_id ? QString("app_%1").arg(*app_id) : bundle;
    return downloads / ipa_utils::safe_ipa_filename(name.toStdString());
}

QString download_package(store::Store& store, const std::filesystem::path& downloads, const QString& bundle,
                         std::optional<std::int64_t> app_id, const std::function<void(int)>& progress,
                         const store::DownloadControl& control) {
    std::error_code ec;
    std::filesystem::create_directories(downloads, ec);
    return store.download_ipa(package_target(downloads, bundle, app_id), bundle, app_id, progress, control);
}

bool number_may_help(const std::exception_ptr& failure) {
    return failure && !failed_with<store::DownloadCancelled>(failure) && !failed_with<store::SignInNeeded>(failure);
}

std::optional<std::int64_t> ask_app_id(dialogs::Dialogs& dialogs, const QString& name, const QString& failure) {
    return dialogs.ask_app_id(
        dialogs::MAIN_WINDOW, "Нужен числовой App ID",
        QString("«%1» снято с продажи, и по bundle id скачать не удалось:\n%2\n\nВведите числовой App ID — он "
                "виден в ссылке вида\nhttps://apps.apple.com/app/id<номер> (можно вставить саму ссылку):")
            .arg(name, failure));
}

PackageMatch package_match(const QString& asked_name, const QString& asked_bundle,
                           const std::optional<ipa_utils::PackageIdentity>& identity) {
    PackageMatch match{false, asked_name, {}};
    if (!identity) return match;
    const auto bundle = QString::fromStdString(identity->bundle_id);
    const auto own_name = QString::fromStdString(identity->name);
    if (asked_bundle.isEmpty()) {
        // Asked for by number alone: the package says which app it is.
        if (!own_name.isEmpty()) match.name = own_name;
    } else if (bundle != asked_bundle) {
        match.another = true;
        match.bundle = bundle;
        match.name = own_name.isEmpty() ? bundle : own_name;
    }
    return match;
}

bool install_another_app(dialogs::Dialogs& dialogs, std::optional<std::int64_t> app_id, const PackageMatch& match,
                         const QString& asked_name, const QString& asked_bundle) {
    return dialogs.ask_yes_no(
        dialogs::MAIN_WINDOW, "Скачано другое приложение",
        QString("По App ID %1 скачано приложение «%2» (%3), а выбрано «%4» (%5).\n\nУстановить «%2» на iPhone?")
            .arg(app_id ? QString::number(*app_id) : QString("?"), match.name, match.bundle, asked_name, asked_bundle));
}

bool may_need_developer_mode(const std::optional<ipa_utils::PackageIdentity>& package, const QString& phone_ios) {
    // iOS asks for Developer Mode when an app signed for development is first
    // opened, not when it is installed; App Store packages never need it, and
    // phones before iOS 16 have no such mode.
    if (package && package->from_app_store) return false;
    const auto ios = ipa_utils::OsVersion::parse(phone_ios.toStdString());
    return !ios || *ios >= *ipa_utils::OsVersion::parse("16");
}

}  // namespace workflow
