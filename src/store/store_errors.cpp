// What the tool's failures mean to the user: every text ipatool is known to
// print (its format strings, and the words of Apple it passes on that its
// users paste into its tracker) as a finished Russian sentence. The tool's
// own words stay with the error as its details, for the log and the box's
// "more" part; only a text never seen keeps the raw row.
#include <QRegularExpression>

#include "store/store.h"

namespace store {
namespace {

bool has_any(const QString& lower, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lower.contains(QString::fromUtf8(w))) return true;
    return false;
}

// Where a row applies: everywhere, or only to downloads (during sign-in an
// HTTP 404 is one of Apple's passing answers, not a missing app).
enum class Scope { Any, Download };

struct Row {
    std::initializer_list<const char*> any_of;
    const char* message;
    Scope scope = Scope::Any;
};

// Top to bottom, the first row whose words the lower-case text holds wins.
// The rows with a number or a name of their own come in code, before these.
const Row ROWS[] = {
    {{"your password has changed"}, "Пароль Apple ID изменился — выйдите и войдите в аккаунт заново с новым паролем."},
    {{"password token is expired", "token is expired"}, "Сессия Apple ID истекла — выйдите и войдите в аккаунт заново."},
    // Apple's words for a wrong password, which the tool passes on (tracker #224, #428).
    {{"authentication failed", "your apple id or password was entered incorrectly",
      "check the account information you entered", "did you forget your password"},
     "Неверный логин или пароль Apple ID."},
    {{"account is disabled"},
     "Apple отключила этот Apple ID. Восстановите доступ к нему на сайте iforgot.apple.com, затем войдите снова."},
    {{"aes.keyunwrap(): integrity check failed"},
     "Сохранённый вход в Apple ID больше не читается — войдите в аккаунт заново."},
    {{"could not be found in the keyring"}, "Вход в Apple ID не выполнен — сначала войдите в аккаунт."},
    {{"license is required"}, "Для приложения требуется лицензия: сначала «купите» его (бесплатно) в App Store."},
    // Purchase failure 2059, for the App Store and again for Apple Arcade: the item, not the servers.
    {{"item is temporarily unavailable"},
     "App Store сейчас не выдаёт это приложение: Apple отвечает, что оно временно недоступно. Попробуйте получить его "
     "позже."},
    {{"subscription required"},
     "Это приложение доступно только по подписке (например, Apple Arcade). Оформите её в App Store, затем скачайте "
     "приложение здесь."},
    {{"temporarily unavailable", "http 503"}, "Серверы Apple временно недоступны. Попробуйте повторить позже."},
    {{"(http 404)", "http 404"}, "Приложение не найдено в App Store (возможно, снято с продажи).", Scope::Download},
    {{"purchasing paid apps is not supported"},
     "Это платное приложение: Tarvisk не покупает приложения. Купите его в App Store, затем скачайте здесь."},
    {{"rate limited by apple"},
     "Apple временно ограничила число запросов. Подождите несколько минут и попробуйте снова."},
    // Tracker #226, #311, #436: it passed after an hour, or after signing in again.
    {{"an unknown error has occurred"},
     "App Store ответил «неизвестной ошибкой». Обычно это проходит само: попробуйте через час, а если не поможет — "
     "выйдите из Apple ID и войдите снова."},
    // Tracker #403, #210, #340: terms to accept on a device, or an app the account's store does not sell.
    {{"sign in to the itunes store", "sign-in required"},
     "App Store не выдал приложение и просит войти заново. Откройте App Store на iPhone с этим Apple ID: возможно, "
     "Apple ждёт согласия с новыми условиями. Если там всё в порядке, приложение, вероятно, недоступно в стране "
     "вашего аккаунта."},
    {{"mzfinance.noaccount_message"},
     "App Store не считает этот Apple ID готовым к покупкам. Откройте App Store на iPhone с этим Apple ID, "
     "завершите настройку аккаунта и попробуйте снова."},
    // Tracker #297, #400: Apple's reason behind it was an app not sold in the account's store.
    {{"failed to purchase app"},
     "App Store не дал получить это приложение на ваш Apple ID; часто так бывает, когда оно недоступно в стране "
     "аккаунта. Получите его в App Store на iPhone, затем скачайте здесь."},
    {{"failed to get mac address"},
     "ipatool не нашёл на этом компьютере сетевой адаптер с MAC-адресом, без которого App Store не отвечает. Включите "
     "Wi-Fi или подключите сетевой кабель и попробуйте снова."},
    {{"failed to remove account from keychain"},
     "ipatool не смог удалить сессию Apple ID с этого компьютера. Попробуйте выйти ещё раз."},
    {{"failed to save account in keychain"},
     "Apple подтвердила вход, но ipatool не смог сохранить сессию на этом компьютере. Попробуйте войти ещё раз; если "
     "повторится, напишите в поддержку."},
    {{"failed to get account"}, "Не удалось прочитать сессию Apple ID — войдите в аккаунт заново."},
    {{"too many attempts"},
     "Apple не завершила вход: слишком много перенаправлений. Попробуйте войти ещё раз через несколько минут."},
    {{"failed to get storefront header", "failed to retrieve redirect location", "failed to get pod header"},
     "Apple ответила на вход не полностью, и вход не завершён. Попробуйте войти ещё раз через несколько минут."},
    {{"failed to get bag"},
     "Не удалось получить от Apple настройки входа. Проверьте подключение к интернету и попробуйте снова."},
    // Tracker #357, #549, #551: Apple's answer held no item, for apps that exist too.
    {{"invalid response"},
     "App Store ничего не выдал по этому приложению для вашего Apple ID: возможно, оно недоступно в стране аккаунта "
     "или снято с продажи."},
    {{"failed to get version identifiers", "failed to get latest version"},
     "App Store не дал список версий этого приложения. Попробуйте позже."},
    {{"failed to read version metadata"}, "App Store не дал описание этой версии. Попробуйте позже."},
    {{"failed to download file"},
     "Загрузка пакета из App Store прервалась. Проверьте подключение к интернету и попробуйте снова."},
    {{"failed to apply patches", "failed to replicate", "failed to read bundle name", "failed to read manifest plist",
      "failed to remove original file", "failed to open zip reader"},
     "ipatool скачал пакет, но не смог его подготовить. Проверьте, что на диске достаточно места, и попробуйте "
     "снова."},
    {{"failed to make round trip", "dial tcp", "no such host", "i/o timeout", "connection refused",
      "connection reset", "network is unreachable", "tls handshake"},
     "Не удалось связаться с App Store. Проверьте подключение к интернету и попробуйте снова."},
    {{"failed to unmarshal"}, "App Store ответил непонятно. Попробуйте ещё раз через несколько минут."},
    {{"something went wrong"}, "Apple вернула общую ошибку («something went wrong»). Попробуйте ещё раз."},
};

QString unsupported_country_message() {
    return "Страна вашего Apple ID не поддерживается компонентом App Store (ipatool), поэтому поиск и скачивание по "
           "bundle ID для неё не работают. Скачать приложение можно по числовому App ID: в «Медиатеке» нажмите «Нет в "
           "списке? По App ID».";
}

}  // namespace

std::optional<QString> _unplaced_storefront(const QString& raw) {
    static const QRegularExpression pattern("country code mapping for store front \\(([^)]*)\\) was not found",
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(raw);
    if (match.hasMatch()) return match.captured(1).trimmed();
    // Older builds said it in other words, without the storefront.
    if (raw.toLower().contains("country code is invalid") || raw.toLower().contains("could not infer country code"))
        return QString("?");
    return std::nullopt;
}

bool _is_session_failure(const QString& raw, bool download) {
    const QString lower = raw.toLower();
    return has_any(lower, {"password token is expired", "token is expired", "your password has changed",
                           "authentication failed", "your apple id or password was entered incorrectly",
                           "check the account information you entered", "did you forget your password",
                           "aes.keyunwrap(): integrity check failed", "could not be found in the keyring"}) ||
           (download && lower == "auth code is required");
}

QString _translate_error(const QString& raw, bool download) {
    const QString lower = raw.toLower();
    if (const auto storefront = _unplaced_storefront(raw)) {
        // Empty: the sign-in brought no storefront at all (tracker #307, #317), not a country.
        if (storefront->isEmpty())
            return "Apple не сообщила при входе страну вашего Apple ID. Выйдите и войдите в аккаунт заново.";
        return unsupported_country_message();
    }
    if (download && lower == "app not found") return "Приложение не найдено в App Store (возможно, снято с продажи).";
    if (download && lower == "auth code is required")
        return "Сессия Apple ID истекла, и Apple просит код подтверждения — войдите в аккаунт заново на странице Apple ID.";
    // macOS's Keychain holding on to the session (tracker #529): its number, and what helped there.
    static const QRegularExpression keychain("keychain error\\. \\((-?\\d+)\\)");
    if (const auto match = keychain.match(lower); match.hasMatch() && lower.contains("failed to remove account"))
        return QString("ipatool не смог удалить сессию Apple ID из связки ключей macOS (ошибка %1). Удалите запись "
                       "«ipatool-auth.service» в программе «Связка ключей» и попробуйте снова.")
            .arg(match.captured(1));
    for (const Row& row : ROWS) {
        if (row.scope == Scope::Download && !download) continue;
        if (has_any(lower, row.any_of)) return QString::fromUtf8(row.message);
    }
    static const QRegularExpression status("unexpected response from apple \\(http (\\d{3})\\)");
    if (const auto match = status.match(lower); match.hasMatch())
        return QString("App Store ответил ошибкой (HTTP %1). Попробуйте ещё раз через несколько минут.")
            .arg(match.captured(1));
    return "Ошибка App Store: " + raw;
}

}  // namespace store
