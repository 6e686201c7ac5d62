// What a phone's refusal of an install means. A phone names the error
// (ApplicationVerificationFailed, DeviceOSVersionTooLow, …) and, for a failed
// signature check, puts the reason's code and words inside its description:
// "Failed to verify code signature of …/SideStore.app : 0xe8008015 (A valid
// provisioning profile for this executable was not found.)". The code also
// comes as the answer's ErrorDetail, which the plug-ins write after the name.
// The reasons are told apart by the code, by the words (older phones send
// other words for the same code), then by the name.
#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

#include "device/device.h"
#include "ipa/os_version.h"

namespace device {
namespace {

struct Rule {
    InstallRefusal refusal;
    std::initializer_list<const char*> marks;  // lower case; any one of them
};

// The first rule with a mark in the text wins: the codes and phrases of a
// signature check come before the words that every such check carries.
const Rule RULES[] = {
    {InstallRefusal::IosTooOld,
     {"deviceosversiontoolow", "system version is lower than the minimum os version"}},
    // Newer phones list the three apps after the sentence; older ones sent the second one.
    {InstallRefusal::FreeAppLimit,
     {"0xe8008021", "maximum number of installed apps using a free developer profile",
      "maximum number of apps for free development profiles", "maximumfreeapps", "freedeveloper"}},
    {InstallRefusal::ProfileMissing, {"0xe8008015", "valid provisioning profile for this executable was not found"}},
    {InstallRefusal::IdentityRevoked, {"0xe8008018", "identity used to sign the executable is no longer valid"}},
    {InstallRefusal::NoSignature, {"0xe800801c", "no code signature found"}},
    {InstallRefusal::BadEntitlements, {"0xe8008016", "signed with invalid entitlements"}},
    {InstallRefusal::InstalledCopyDiffers,
     {"mismatchedapplicationidentifierentitlement", "does not match installed application's"}},
    {InstallRefusal::DeveloperModeOff, {"developermode", "developer mode"}},
    {InstallRefusal::SignatureInvalid, {"verification", "signature"}},
    {InstallRefusal::ProfileMissing, {"provision", "profile", "expired"}},
};

const char* const NO_RESIGNING = "Программа не переподписывает IPA: нужен пакет, заранее подписанный действующим "
                                 "сертификатом и provisioning-профилем для этого iPhone.";

// "Have 14.5.1; need 15.0", as phones add to DeviceOSVersionTooLow.
std::pair<QString, QString> versions_named(const QString& text) {
    static const QRegularExpression have_need(QStringLiteral("Have ([0-9][0-9.]*); need ([0-9][0-9.]*)"));
    const auto match = have_need.match(text);
    if (!match.hasMatch()) return {};
    auto version = [](const QString& raw) {
        const auto parsed = ipa_utils::OsVersion::parse(raw.toStdString());
        return parsed ? QString::fromStdString(parsed->text()) : QString();
    };
    return {version(match.captured(2)), version(match.captured(1))};
}

}  // namespace

InstallRefusal install_refusal(const QString& text) {
    const auto lower = text.toLower();
    for (const Rule& rule : RULES)
        if (std::any_of(rule.marks.begin(), rule.marks.end(), [&](const char* mark) { return lower.contains(QString(mark)); }))
            return rule.refusal;
    return InstallRefusal::Other;
}

QString needs_newer_ios_text(const QString& minimum, const QString& have) {
    const QString advice = "\nОбновите iOS на iPhone или установите более раннюю версию приложения.";
    if (minimum.isEmpty() || have.isEmpty())
        return "Эта версия приложения требует более новую iOS, чем установлена на iPhone." + advice;
    return QString("Эта версия приложения требует iOS %1 или новее, а на iPhone установлена iOS %2.").arg(minimum, have) +
           advice;
}

QString _describe_install_error(const QString& text) {
    switch (install_refusal(text)) {
        case InstallRefusal::IosTooOld: {
            const auto [minimum, have] = versions_named(text);
            return needs_newer_ios_text(minimum, have);
        }
        case InstallRefusal::FreeAppLimit:
            return "iPhone отклонил установку: достигнут лимит бесплатного Apple ID (не больше 3 сторонних приложений "
                   "одновременно).\nУдалите с iPhone одно из приложений, подписанных бесплатным Apple ID (просроченные "
                   "тоже считаются), и повторите.";
        case InstallRefusal::ProfileMissing:
            return "iPhone отклонил установку: проблема с provisioning-профилем (отсутствует, просрочен или не подходит "
                   "этому устройству).\n" + QString(NO_RESIGNING);
        case InstallRefusal::IdentityRevoked:
            return "iPhone отклонил установку: сертификат, которым подписан IPA, больше не действителен (отозван или "
                   "истёк).\n" + QString(NO_RESIGNING);
        case InstallRefusal::NoSignature:
            return "iPhone отклонил установку: IPA не подписан.\n" + QString(NO_RESIGNING);
        case InstallRefusal::BadEntitlements:
            return "iPhone отклонил установку: IPA подписан с правами (entitlements), которых не даёт его "
                   "provisioning-профиль.\n" + QString(NO_RESIGNING);
        case InstallRefusal::InstalledCopyDiffers:
            return "iPhone отклонил установку: на нём уже есть это приложение, подписанное другим сертификатом, и "
                   "iPhone не даёт заменить его этим IPA.\nУдалите приложение с iPhone (его данные удалятся вместе с "
                   "ним), затем установите IPA снова.";
        case InstallRefusal::DeveloperModeOff:
            return "iPhone отклонил установку: не включён Режим разработчика.\n"
                   "Включите его на iPhone: Настройки → Конфиденциальность и безопасность → Режим разработчика, затем "
                   "перезагрузите устройство.";
        case InstallRefusal::SignatureInvalid:
            return "iPhone отклонил установку: подпись IPA не прошла проверку.\n"
                   "Программа НЕ переподписывает IPA — файл должен быть заранее подписан валидным сертификатом и "
                   "provisioning-профилем для этого устройства.";
        case InstallRefusal::Other:
            break;
    }
    return "iPhone отказал в установке.\n"
           "Частые причины: IPA не подписан валидным сертификатом или его provisioning-профиль просрочен либо не "
           "подходит этому iPhone.";
}

std::optional<InstallRefusal> refusal_of(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceError& e) {
        return e.refusal();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace device
