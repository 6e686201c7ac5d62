// The Apple ID session: signing in (with Apple's transient failures retried
// and the two-factor code asked for), the session check, signing out, and
// the remembered e-mail of the last confirmed sign-in.
#include <QRegularExpression>

#include "core/paths.h"
#include "store/store.h"

namespace store {
namespace {

// Signs an Apple ID in and out through the tool and keeps what is known of the account.
// Store::login validates its input, builds one command and repeats it while the failure looks
// temporary; is_logged_in and logout each run a single command. The answers are searched for an
// e-mail and a holder's name: the e-mail goes to a hint file on disk, the name stays in memory
// under account_name_mutex_. An empty string stands for "not found" or "not valid" throughout the
// helpers.
constexpr int MAX_EMAIL_CHARACTERS = 254;
constexpr int MAX_EMAIL_DEPTH = 16;
constexpr int MAX_PASSWORD_CHARACTERS = 4096;
// Sought as parts of a lower-cased key, so "accountEmail" and "AppleID" both match; a new hint
// must be lower case itself.
const char* const EMAIL_KEY_HINTS[] = {"email", "account", "appleid", "username", "login"};

// A tool that prepares the sign-in may spend minutes on its first one: said
// before it starts, so the wait is not taken for a hang.
QString first_sign_in_status(const ToolProfile& tool) {
    if (tool.slow_first_sign_in)
        return "Готовлю вход в Apple ID: в первый раз это может занять несколько минут. Нажимать кнопку ещё раз не нужно.";
    return "Проверяем Apple ID…";
}

void emit_login_status(const std::function<void(const QString&)>& status_cb, const QString& text) {
    if (!status_cb) return;
    try {
        status_cb(text);
    } catch (...) {
        // A failing report never disturbs the sign-in.
    }
}

// Any defect in the file gives nullopt, so that saved_account_email can try the next one.
std::optional<QString> read_account_file(const fs::path& file) {
    const auto bytes = paths::read_small_file(file, MAX_ACCOUNT_FILE_BYTES);
    if (!bytes) return std::nullopt;
    // nlohmann's parser refuses bytes that are not UTF-8.
    const auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    // A failed parse yields a discarded value, which is not an object, so this test covers broken
    // JSON too and guards the lookup below.
    if (!parsed.is_object() || !parsed.contains("email")) return std::nullopt;
    const QString email = _normalize_email(parsed["email"]);
    if (email.isEmpty()) return std::nullopt;
    return email;
}

// The account holder's name in the tool's answer: the first name field that
// is not an e-mail, trimmed; empty when there is none.
QString holder_name_in(const QString& output) {
    for (const auto& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        if (!line.startsWith('{')) continue;
        const auto parsed = _parse_tool_line(line.toStdString());
        if (!parsed) continue;
        // The order of the keys is their priority within one object, but an earlier line of output
        // beats a later one whatever its key.
        for (const char* key : {"accountName", "name", "account"}) {
            const auto it = parsed->find(key);
            if (it == parsed->end() || !it->is_string()) continue;
            const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
            // A field may hold the e-mail instead of a name; it is skipped so that the next key or
            // line can supply the name.
            if (text.isEmpty() || !normalize_account_email(text).isEmpty()) continue;
            return text;
        }
    }
    return {};
}

}  // namespace

QString _normalize_email(const nlohmann::json& value) {
    if (!value.is_string()) return {};
    return normalize_account_email(QString::fromStdString(value.get<std::string>()));
}

// A loose shape test, not proof of a real address: one "@" that is neither first nor last, no
// inner whitespace, and at most 254 code points. The trimmed text comes back with its letter case
// unchanged.
QString normalize_account_email(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty() || text.toUcs4().size() > MAX_EMAIL_CHARACTERS) return {};
    if (text.count('@') != 1 || text.startsWith('@') || text.endsWith('@')) return {};
    for (char32_t c : text.toUcs4())
        if (QChar::isSpace(c)) return {};
    return text;
}

// Looks at the value itself, then under the hinted keys, then under every key, depth first. In an
// object with e-mails under "by" and "email" the second one wins, although "by" is visited earlier
// in key order. The depth limit bounds the recursion.
QString _find_email(const nlohmann::json& value, int depth) {
    if (depth > MAX_EMAIL_DEPTH) return {};
    if (auto email = _normalize_email(value); !email.isEmpty()) return email;
    if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            const QString lower = QString::fromStdString(key).toLower();
            bool hinted = false;
            for (const char* hint : EMAIL_KEY_HINTS) hinted = hinted || lower.contains(hint);
            if (!hinted) continue;
            if (auto email = _find_email(child, depth + 1); !email.isEmpty()) return email;
        }
        // The hinted children are visited again here, which changes nothing: had they held an
        // e-mail, the first pass would have returned it.
        for (const auto& [key, child] : value.items())
            if (auto email = _find_email(child, depth + 1); !email.isEmpty()) return email;
    } else if (value.is_array()) {
        for (const auto& child : value)
            if (auto email = _find_email(child, depth + 1); !email.isEmpty()) return email;
    }
    return {};
}

// Decides in login both whether to try again and which message ends the last attempt. It looks at
// the whole output as well as the extracted error, since a status code may stand on another line.
bool _is_transient_auth_error(const QString& raw, const QString& output) {
    const QString text = (raw + "\n" + output).toLower();
    static const char* const markers[] = {
        "something went wrong", "temporarily", "empty or non-plist body", "failed to unmarshal", "too many requests",
        "rate limit", "connection reset", "connection refused", "http 204", "http 301", "http 302", "http 307",
        "http 308", "http 403", "http 404", "http 408", "http 425", "http 429"};
    for (const char* marker : markers)
        if (text.contains(QString::fromUtf8(marker))) return true;
    // Covers 500 to 599. The text is already lower case, so the pattern needs no case option.
    static const QRegularExpression server_error("http 5\\d\\d");
    return server_error.match(text).hasMatch();
}

// The current file wins over the legacy one; an unusable current file does not hide a good legacy
// one.
QString Store::saved_account_email() const {
    for (const auto& file : {config_.account_hint_file(), config_.legacy_account_hint_file()})
        if (auto email = read_account_file(file)) return *email;
    return {};
}

// An invalid e-mail is ignored, which leaves the one remembered earlier in place.
void Store::remember_account_email(const QString& email) const {
    const QString normalized = normalize_account_email(email);
    if (normalized.isEmpty()) return;
    try {
        const nlohmann::json hint = {{"email", normalized.toStdString()}};
        paths::atomic_write_text(config_.account_hint_file(), hint.dump(2, ' ', /*ensure_ascii=*/false),
                                 /*private_file=*/true);
    } catch (...) {
        // Only a convenience for the next sign-in.
    }
}

// The text beside true is the e-mail, else the holder's name, else empty. False covers a non-zero
// exit status and an answer without success; a tool that fails its check, cannot start or times
// out throws instead.
std::pair<bool, QString> Store::is_logged_in() {
    auto args = _base_args();
    args.insert(args.end(), {"auth", "info"});
    const Run run = _run(args, AUTH_TIMEOUT);
    const QString output = _output(run);
    if (run.exit_code != 0 || !_is_success(output)) return {false, {}};
    QString email;
    for (const auto& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        if (!line.startsWith('{')) continue;
        const auto parsed = _parse_tool_line(line.toStdString());
        // The first e-mail found is kept; later lines are still parsed but no longer searched.
        if (parsed && email.isEmpty()) email = _find_email(*parsed);
    }
    const QString name = holder_name_in(output);
    // Stored even when empty, so that a name from an earlier account does not linger.
    _remember_account_name(name);
    if (!email.isEmpty()) {
        remember_account_email(email);
        return {true, email};
    }
    // The tool's text reaches a label: cleaned like any diagnostic.
    const QString cleaned = name.isEmpty() ? QString() : _clean_diagnostic(name);
    return {true, cleaned};
}

QString Store::account_name() const {
    std::lock_guard lock(account_name_mutex_);
    // The copy is made while the lock is held, so another thread cannot change the name during it.
    return account_name_;
}

void Store::_remember_account_name(const QString& name) {
    constexpr int MAX_NAME_CHARACTERS = 100;
    // The tool joins first and last name: " " when Apple gave neither.
    const QString simplified = name.simplified();
    std::lock_guard lock(account_name_mutex_);
    // Simplifying first turns a lone space into an empty text, which is stored as such and not as
    // the unknown-error message.
    account_name_ = simplified.isEmpty() ? QString() : _clean_diagnostic(simplified).left(MAX_NAME_CHARACTERS);
}

namespace {

// Overwrites a text where it lies, in the string itself or on the heap,
// before the memory is given back: a secret must not outlive its use in
// freed memory (a core file, a swap page).
void wipe(char* bytes, std::size_t size) {
    // Through volatile the writes must really happen; plain writes to memory that is about to be
    // freed could be optimised away.
    volatile char* out = bytes;
    for (std::size_t i = 0; i < size; ++i) out[i] = 0;
}

// Holds a reference, so the vector has to outlive it. In login it is declared after the command
// and therefore destroyed before it, on a return and on an exception alike.
struct WipedOnExit {
    std::vector<std::string>& strings;
    ~WipedOnExit() {
        for (auto& text : strings) wipe(text.data(), text.size());
    }
};

// UTF-8 of a secret without a converted copy left behind.
std::string secret_utf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    std::string out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return out;
}

}  // namespace

void Store::login(const QString& email_text, const QString& password, const std::optional<QString>& auth_code,
                  const std::function<void(const QString&)>& status_cb) {
    const QString email = normalize_account_email(email_text);
    if (email.isEmpty()) throw StoreError(QString("Некорректный логин Apple ID."));
    if (password.isEmpty() || password.toUcs4().size() > MAX_PASSWORD_CHARACTERS)
        throw StoreError(QString("Некорректный пароль Apple ID."));
    static const QRegularExpression six_digits("^[0-9]{6}$");
    if (auth_code && !six_digits.match(*auth_code).hasMatch())
        throw StoreError(QString("Код двухфакторной аутентификации должен содержать 6 цифр."));

    // The command holds the pass phrase, the password and the code: room for
    // all of it first (a vector that grows frees its old copy unwiped), and
    // every string wiped however the sign-in ends.
    auto command = _base_args();
    const ToolProfile tool = tool_profile();
    command.reserve(command.size() + 8);
    WipedOnExit wiped{command};
    for (const char* word : {"auth", "login", "-e"}) command.emplace_back(word);
    command.push_back(email.toStdString());
    command.emplace_back("-p");
    command.push_back(secret_utf8(password));
    if (auth_code) {
        command.emplace_back("--auth-code");
        command.push_back(secret_utf8(*auth_code));
    }

    QString last_error = "неизвестная ошибка";
    QString last_output;
    for (int attempt = 1; attempt <= LOGIN_RETRIES; ++attempt) {
        emit_login_status(status_cb, attempt == 1 ? first_sign_in_status(tool)
                                                  : QString("Повторяем вход автоматически: попытка %1 из %2…")
                                                        .arg(attempt)
                                                        .arg(LOGIN_RETRIES));
        const Run run = _run(command, tool.login_limit);
        last_output = _output(run);
        if (_is_tool_crash(run)) throw StoreError(QString(TOOL_CRASHED));
        if (_is_success(last_output)) {
            refusals_in_a_row_ = 0;
            remember_account_email(email);
            _remember_account_name(holder_name_in(last_output));
            emit_login_status(status_cb, "Apple ID подтверждён.");
            return;
        }
        if (last_output.toLower().contains(QString(NEED_2FA_MARKER).toLower())) {
            remember_account_email(email);
            throw NeedAuthCode(
                QString("Apple требует код двухфакторной аутентификации — введите 6 цифр с доверенного устройства."));
        }
        last_error = _extract_error(last_output);
        // Apple answers a wrong password of a two-factor account as it
        // answers a missing code, so the tool asks for one; after the code a
        // wrong password, a wrong code and a sign-in Apple turns away for a
        // while all read "something went wrong" (ipatool's parseLoginResponse;
        // its tracker, issues #132, #384, #387, #442). Sending it again would
        // only repeat a wrong password to Apple.
        if (auth_code && last_error.toLower() == "something went wrong") throw refused(last_error);
        if (!_is_transient_auth_error(last_error, last_output) || attempt == LOGIN_RETRIES) break;
        const int delay = LOGIN_RETRY_DELAYS[std::min<std::size_t>(static_cast<std::size_t>(attempt - 1),
                                                                   std::size(LOGIN_RETRY_DELAYS) - 1)];
        emit_login_status(status_cb, QString("Apple временно не ответила. Повтор через %1 сек. Нажимать кнопку ещё раз "
                                             "не нужно.")
                                         .arg(delay));
        config_.sleep(std::chrono::seconds(delay));
    }
    refusals_in_a_row_ = 0;
    const QString lower_error = last_error.toLower(), lower_output = last_output.toLower();
    auto either_has = [&](const char* text) { return lower_error.contains(text) || lower_output.contains(text); };
    if (auth_code && (either_has("http 204") || either_has("empty or non-plist body")))
        throw StoreError(QString("Apple не подтвердила код двухфакторной аутентификации после нескольких попыток. "
                                 "Возможные причины: код устарел (введите свежий сразу после получения) или временный "
                                 "сбой на серверах Apple (известная проблема — попробуйте через 10–15 минут)."));
    if (_is_transient_auth_error(last_error, last_output))
        throw StoreError(QString("TARVISK автоматически повторил вход %1 раз, но серверы Apple продолжают отвечать "
                                 "нестабильно. Подождите 10–15 минут и попробуйте снова — повторно нажимать кнопку "
                                 "сразу не нужно.")
                             .arg(LOGIN_RETRIES),
                         nullptr, last_error);
    const QString translated = _translate_error(last_error);
    if (translated.startsWith("Ошибка App Store:")) throw StoreError(translated);
    // Apple's own words (in English) are for the log and the box's "more" part.
    throw StoreError(translated, nullptr, last_error);
}

CredentialsRefused Store::refused(const QString& raw) {
    QString message("Apple не приняла пароль или код подтверждения. Введите пароль ещё раз — после него Tarvisk "
                    "снова попросит код.");
    if (++refusals_in_a_row_ >= 2)
        message += "\n\nApple отказывает во входе не первый раз подряд. Если пароль и код были верными, Apple, "
                   "возможно, на время перестала принимать входы: подождите 10–15 минут, прежде чем пробовать снова.";
    return CredentialsRefused(message, nullptr, raw);
}

void Store::logout() {
    auto args = _base_args();
    args.insert(args.end(), {"auth", "revoke"});
    const Run run = _run(args, AUTH_TIMEOUT);
    if (_is_tool_crash(run)) throw StoreError(QString(TOOL_CRASHED));
    const QString output = _output(run);
    if (!_is_success(output)) {
        const QString raw = _extract_error(output);
        // No session to remove (the file backend's os.Remove, the keyring's
        // missing item): the computer is already signed out, as asked.
        const QString lower = raw.toLower();
        const bool none_left = lower.startsWith("failed to remove account from keychain") &&
                               (lower.contains("no such file or directory") || lower.contains("could not be found") ||
                                lower.contains("cannot find the file"));
        if (!none_left) throw StoreError(_translate_error(raw), nullptr, raw);
    }
    std::lock_guard lock(account_name_mutex_);
    account_name_.clear();
}

}  // namespace store
