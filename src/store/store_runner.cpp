// Checking the shipped tool, the pass phrase of its session, running it and
// reading what it printed.
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>


#include <mutex>
#include <thread>
#include <vector>

#include "core/clean_text.h"
#include "core/paths.h"
#include "store/store.h"
#include "core/text_paths.h"

namespace store {
namespace {

constexpr int MAX_DIAGNOSTIC_CHARACTERS = 2000;
constexpr std::size_t HASH_BLOCK_BYTES = 64 * 1024;
constexpr int PASSPHRASE_MIN_CHARACTERS = 16;
constexpr int PASSPHRASE_MAX_CHARACTERS = 256;
const char* const UNKNOWN_TOOL_ERROR = "неизвестная ошибка ipatool";
constexpr std::chrono::seconds VERSION_TIMEOUT{30};

// One lock for reading or making the pass phrase, for the whole process.
std::mutex& passphrase_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::optional<QString> read_usable_passphrase(const fs::path& file) {
    const auto bytes = paths::read_small_file(file, MAX_PASSPHRASE_FILE_BYTES);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder(QByteArray::fromStdString(*bytes))).trimmed();
    if (decoder.hasError()) return std::nullopt;
    const auto characters = text.toUcs4();
    if (characters.size() < PASSPHRASE_MIN_CHARACTERS || characters.size() > PASSPHRASE_MAX_CHARACTERS)
        return std::nullopt;
    for (char32_t c : characters)
        if (QChar::isSpace(c)) return std::nullopt;
    return text;
}

// A system prompt for the tool's keychain waits as long as the user does: a
// run that ran out of time may have waited on it, not on the network.
QString timed_out_text(SessionStore store) {
    switch (store) {
        case SessionStore::MacKeychain:
            return "ipatool не ответил вовремя. Если macOS спрашивала, разрешить ли ipatool доступ к связке ключей, "
                   "нажмите «Разрешить» и попробуйте снова; если такого окна не было, проверьте сеть.";
        case SessionStore::SecretService:
            return "ipatool не ответил вовремя. Если система просила разблокировать или создать связку ключей (хранилище "
                   "паролей), сделайте это и попробуйте снова; если такого окна не было, проверьте сеть.";
        case SessionStore::PassphraseFile: break;
    }
    return "ipatool не ответил вовремя. Проверьте сеть и попробуйте снова.";
}

const QString& tool_name(platform::Platform) {
    // The messages name the Windows file on every platform.
    static const QString name = "ipatool.exe";
    return name;
}

}  // namespace

Store::Store(Config config) : config_(std::move(config)) {
    if (!config_.runner) config_.runner = std::make_shared<process_runner::SystemProcessRunner>(MAX_TOOL_OUTPUT_BYTES);
    if (!config_.http) config_.http = std::make_shared<http::CurlClient>();
    if (!config_.sleep) config_.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
}

bool Store::has_tool() const {
    std::error_code ec;
    // A link or anything else in the tool's place is there: its check says it was tampered with.
    return !config_.expected_ipatool_sha256.empty() && fs::exists(fs::symlink_status(config_.ipatool, ec));
}

void Store::_verify_ipatool() {
    if (ipatool_verified_.load()) return;
    const auto& name = tool_name(config_.platform);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(config_.ipatool, ec)))
        throw StoreError(QString("Компонент App Store %1 отсутствует или небезопасно подменён.").arg(name));
    QFile file(text_paths::to_qstring(config_.ipatool));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QString("Не удалось проверить %1: %2").arg(name, file.errorString()));
    // A small block, used again and again: a large one read once stayed
    // resident in the worker's heap for the rest of the run.
    std::vector<char> block(HASH_BLOCK_BYTES);
    for (;;) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0 || file.error() != QFileDevice::NoError)
            throw StoreError(QString("Не удалось проверить %1: %2").arg(name, file.errorString()));
        if (got == 0) break;
        hash.addData(QByteArrayView(block.data(), got));
    }
    const std::string digest = hash.result().toHex().toStdString();
    if (config_.expected_ipatool_sha256.empty() || !constant_time_equal(digest, config_.expected_ipatool_sha256))
        throw StoreError(QString("Проверка безопасности %1 не пройдена. Файл изменён или повреждён — переустановите "
                                 "TARVISK из исходного архива.")
                             .arg(name));
    ipatool_verified_.store(true);
}

QString Store::_keychain_passphrase() {
    std::lock_guard lock(passphrase_mutex());
    try {
        // A secret is never read or written through a link out of the data folder.
        paths::own_folder(config_.data_dir, "secrets", config_.platform);
    } catch (const errors::OsError& e) {
        throw StoreError(QString("Не удалось безопасно сохранить сессию Apple ID: %1").arg(QString::fromUtf8(e.what())),
                         std::current_exception());
    }
    if (auto current = read_usable_passphrase(config_.passphrase_file())) return *current;
    if (auto legacy = read_usable_passphrase(config_.legacy_passphrase_file())) {
        try {
            paths::atomic_write_text(config_.passphrase_file(), legacy->toStdString(), /*private_file=*/true);
        } catch (...) {
            // The legacy file still holds it; the copy is tried again next time.
        }
        return *legacy;
    }
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString fresh =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    try {
        paths::atomic_write_text(config_.passphrase_file(), fresh.toStdString(), /*private_file=*/true);
    } catch (const std::exception& e) {
        throw StoreError(QString("Не удалось безопасно сохранить сессию Apple ID: %1").arg(QString::fromUtf8(e.what())),
                         std::current_exception());
    }
    return fresh;
}

ToolProfile Store::tool_profile() {
    std::lock_guard lock(profile_mutex_);
    if (profile_) return *profile_;
    if (unknown_tool_) throw StoreError(unknown_tool_->first, nullptr, unknown_tool_->second);
    _verify_ipatool();
    // Cobra answers the flag itself: no session, keychain or network is touched.
    const Run run = _run({config_.ipatool.string(), "--version"}, VERSION_TIMEOUT);
    const QString said = _clean_diagnostic(QString::fromStdString(run.out + "\n" + run.err));
    const auto version = parse_tool_version(run.out);
    if (!version) {
        unknown_tool_.emplace(QString("Не удалось узнать версию компонента App Store ipatool, поэтому App Store не "
                                      "используется. Переустановите TARVISK из исходного архива."),
                              said);
    } else if (auto known = profile_of(*version)) {
        profile_ = *known;
        return *profile_;
    } else {
        unknown_tool_.emplace(QString("Компонент App Store ipatool версии %1 этой версии TARVISK не знаком: его команды "
                                      "и ответы могут отличаться, поэтому App Store не используется. Переустановите "
                                      "TARVISK из исходного архива.")
                                  .arg(version->text()),
                              said);
    }
    throw StoreError(unknown_tool_->first, nullptr, unknown_tool_->second);
}

std::vector<std::string> Store::_base_args() {
    _verify_ipatool();
    tool_profile();
    return {config_.ipatool.string(), "--non-interactive", "--format", "json", "--keychain-passphrase",
            _keychain_passphrase().toStdString()};
}

Run Store::_run(const std::vector<std::string>& args, std::chrono::seconds limit, std::stop_token stop) {
    try {
        return config_.runner->run(args, std::chrono::duration_cast<std::chrono::milliseconds>(limit), stop);
    } catch (const process_runner::Cancelled&) {
        throw DownloadCancelled(QString("Загрузка отменена."), std::current_exception());
    } catch (const process_runner::TimedOut&) {
        throw StoreError(timed_out_text(config_.session_store), std::current_exception());
    } catch (const process_runner::TooMuchOutput&) {
        throw StoreError(QString("ipatool выдал слишком много данных и был остановлен. Попробуйте ещё раз."),
                         std::current_exception());
    } catch (const process_runner::StartFailed& e) {
        // The system's text only: the arguments carry the pass phrase and password.
        throw StoreError(QString("Не удалось запустить ipatool: %1").arg(QString::fromUtf8(e.what())));
    }
}

std::optional<nlohmann::json> _parse_tool_line(const std::string& line) {
    auto parsed = json_limits::parse(line, MAX_TOOL_JSON_DEPTH);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

QString _output(const Run& run) { return QString::fromStdString(run.out) + "\n" + QString::fromStdString(run.err); }

namespace {

// Each trimmed line that begins with "{" and parses as a JSON object.
template <class Visit>
void for_each_json_object(const QString& output, Visit visit) {
    for (const auto& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        if (!line.startsWith('{')) continue;
        const auto parsed = _parse_tool_line(line.toStdString());
        if (!parsed) continue;
        if (!visit(*parsed)) return;
    }
}

QString text_form(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

bool _is_success(const QString& output) {
    bool success = false;
    for_each_json_object(output, [&](const nlohmann::json& object) {
        const auto it = object.find("success");
        success = it != object.end() && it->is_boolean() && it->get<bool>();
        return !success;
    });
    return success;
}

QString _extract_error(const QString& output) {
    std::optional<QString> found;
    for_each_json_object(output, [&](const nlohmann::json& object) {
        const auto it = object.find("error");
        if (it == object.end() || it->is_null()) return true;
        const QString text = text_form(*it);
        if (text.isEmpty()) return true;
        found = _clean_diagnostic(text);
        return false;
    });
    if (found) return *found;
    const auto lines = output.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->trimmed().isEmpty()) return _clean_diagnostic(*it);
    return UNKNOWN_TOOL_ERROR;
}

QString _clean_diagnostic(const QString& value) {
    std::u32string kept;
    for (char32_t c : value.toStdU32String()) {
        // Line feeds and tabs keep a tool's message readable; nothing else that shapes or hides text stays.
        if (c == U'\n' || c == U'\t') {
            kept.push_back(c);
            continue;
        }
        if (clean_text::is_control(c) || clean_text::is_invisible(c)) continue;
        kept.push_back(c);
    }
    auto text = QString::fromStdU32String(kept).trimmed().toStdU32String();
    if (text.size() > MAX_DIAGNOSTIC_CHARACTERS) text.resize(MAX_DIAGNOSTIC_CHARACTERS);
    const QString cleaned = QString::fromStdU32String(text);
    return cleaned.isEmpty() ? QString(UNKNOWN_TOOL_ERROR) : cleaned;
}

bool _is_tool_crash(const Run& run) {
    // A Go panic: exit status 2 and the runtime's report on stderr.
    return run.exit_code == 2 && (run.err.find("panic:") != std::string::npos ||
                                  run.err.find("goroutine ") != std::string::npos);
}

}  // namespace store
