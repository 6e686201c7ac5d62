// The store against the stand-in App Store tool, run as a real child
// process: sign-in with the two-factor code, retries, the session check,
// sign-out, downloads and their faults; the lookup against a local HTTPS
// server.
#include "store/store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>


#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stop_token>

#include "fakes/https_server.h"
#include "fakes/standin_store.h"
#include "ipa/ipa_utils.h"
#include "core/process_runner.h"
#include "fakes/zip_builder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

const json ACCOUNTS = json::array({{{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}},
                                   {{"email", "two@example.com"}, {"password", "pw2"}, {"code", "123456"},
                                    {"name", "Two Factor"}}});
const json CATALOGUE = json::array(
    {{{"bundle", "com.example.onsale"}, {"id", 111}, {"name", "On Sale"}, {"version", "2.0"}, {"on_sale", true}},
     {{"bundle", "com.example.withdrawn"}, {"id", 222}, {"name", "Withdrawn"}, {"on_sale", false}},
     {{"bundle", "com.example.licence"}, {"id", 333}, {"name", "Free"}, {"license_required", true}}});

class StandInTest : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::vector<std::chrono::seconds> pauses;
    std::vector<QString> statuses;
    std::unique_ptr<store::Store> store;

    void SetUp() override { scenario(json::array()); }
    void scenario(const json& faults) {
        world.use({{"accounts", ACCOUNTS}, {"catalogue", CATALOGUE}, {"faults", faults}});
        store::Config c = fakes::standin_config(tmp.path());
        c.sleep = [this](std::chrono::seconds s) { pauses.push_back(s); };
        store = std::make_unique<store::Store>(c);
    }
    std::function<void(const QString&)> record() {
        return [this](const QString& s) { statuses.push_back(s); };
    }
    template <class F>
    QString error_of(F f) {
        return fakes::store_error_of(std::move(f));
    }
    // The sentence, and Apple's or the tool's own words kept beside it for
    // the log and the box's "more" part.
    template <class F>
    std::pair<QString, QString> failure_of(F f) {
        try {
            f();
        } catch (const store::StoreError& e) {
            return {QString::fromUtf8(e.what()), QString::fromStdString(e.details())};
        }
        return {"<no error>", {}};
    }
    fs::path downloads() const { return store->config().downloads_dir(); }
};

TEST_F(StandInTest, TwoFactorSignInInTwoCallsThenSessionAndSignOut) {
    EXPECT_EQ(store->is_logged_in(), std::make_pair(false, QString()));
    try {
        store->login(" two@example.com ", "pw2", std::nullopt, record());
        FAIL() << "the code must be asked for";
    } catch (const store::NeedAuthCode& e) {
        EXPECT_STREQ(e.what(), "Apple требует код двухфакторной аутентификации — введите 6 цифр с доверенного устройства.");
    }
    EXPECT_EQ(store->saved_account_email(), "two@example.com");
    store->login("two@example.com", "pw2", QString("123456"), record());
    EXPECT_EQ(statuses, (std::vector<QString>{"Проверяем Apple ID…", "Проверяем Apple ID…", "Apple ID подтверждён."}));
    EXPECT_EQ(store->is_logged_in(), std::make_pair(true, QString("two@example.com")));
    // A different pass phrase finds no session.
    test_support::write_file(store->config().passphrase_file(), std::string(20, 'z'));
    EXPECT_EQ(store->is_logged_in(), std::make_pair(false, QString()));
    fs::remove(store->config().passphrase_file());
    store->login("anna@example.com", "secret-pass");
    store->logout();
    EXPECT_EQ(store->is_logged_in(), std::make_pair(false, QString()));
    EXPECT_EQ(store->saved_account_email(), "anna@example.com");
    // Nothing left to remove: the computer is signed out, as asked.
    EXPECT_NO_THROW(store->logout());
}

TEST_F(StandInTest, InputIsRefusedBeforeTheToolRuns) {
    EXPECT_EQ(error_of([&] { store->login("a b@example.com", "x"); }), "Некорректный логин Apple ID.");
    EXPECT_EQ(error_of([&] { store->login("anna@example.com", ""); }), "Некорректный пароль Apple ID.");
    EXPECT_EQ(error_of([&] { store->login("anna@example.com", QString(4097, 'p')); }), "Некорректный пароль Apple ID.");
    for (const char* code : {"12345", "1234567", "12345a", ""})
        EXPECT_EQ(error_of([&] { store->login("anna@example.com", "secret-pass", QString(code)); }),
                  "Код двухфакторной аутентификации должен содержать 6 цифр.");
    EXPECT_FALSE(fs::exists(tmp / "home/.ipatool/standin-state.json"));
    EXPECT_TRUE(error_of([&] { store->login("anna@example.com", QString(4096, 'p')); }).startsWith("Неверный логин или пароль"));
}

TEST_F(StandInTest, TransientAnswersAreRetriedFiveTimesWithPauses) {
    const char* busy = "unexpected response from Apple (HTTP 503): empty or non-plist body";
    scenario(json::array({{{"command", "login"}, {"kind", "error"}, {"text", busy}, {"times", 5}}}));
    const auto [message, details] = failure_of([&] { store->login("anna@example.com", "secret-pass", std::nullopt, record()); });
    EXPECT_EQ(message, QString("TARVISK автоматически повторил вход 5 раз, но серверы Apple продолжают отвечать "
                               "нестабильно. Подождите 10–15 минут и попробуйте снова — повторно нажимать кнопку "
                               "сразу не нужно."));
    EXPECT_EQ(details, busy);
    EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{std::chrono::seconds(2), std::chrono::seconds(3),
                                                          std::chrono::seconds(5), std::chrono::seconds(8)}));
    ASSERT_EQ(statuses.size(), 9u);
    EXPECT_EQ(statuses[1], "Apple временно не ответила. Повтор через 2 сек. Нажимать кнопку ещё раз не нужно.");
    EXPECT_EQ(statuses[2], "Повторяем вход автоматически: попытка 2 из 5…");
    EXPECT_EQ(statuses[8], "Повторяем вход автоматически: попытка 5 из 5…");
    // A sixth call finds the faults used up and signs in.
    store->login("anna@example.com", "secret-pass");
}

TEST_F(StandInTest, HardFailuresEndTheSignInAtOnce) {
    scenario(json::array({{{"command", "login"}, {"kind", "error"}, {"text", "authentication failed"}, {"times", 1}},
                          {{"command", "login"}, {"kind", "error"}, {"text", "empty or non-plist body"}, {"times", 5}}}));
    EXPECT_EQ(failure_of([&] { store->login("anna@example.com", "secret-pass"); }),
              std::make_pair(QString("Неверный логин или пароль Apple ID."), QString("authentication failed")));
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(error_of([&] { store->login("two@example.com", "pw2", QString("123456")); })
                    .startsWith("Apple не подтвердила код двухфакторной аутентификации"));
    // A Russian sentence; Apple's English behind "more".
    EXPECT_EQ(failure_of([&] { store->login("anna@example.com", "wrong"); }),
              std::make_pair(QString("Неверный логин или пароль Apple ID."),
                             QString("Check the account information you entered and try again.")));
}

// Apple answers a wrong password of a two-factor account as a missing code;
// after the code, a wrong password and a wrong code read alike. Neither is
// sent again on its own, and a second refusal in a row says Apple may be
// turning sign-ins away.
TEST_F(StandInTest, ARefusalAfterTheCodeIsSaidOnceAndNothingIsSentAgain) {
    int runs = 0;
    store::Config c = store->config();
    auto real = c.runner;
    struct Counting final : process_runner::ProcessRunner {
        std::shared_ptr<process_runner::ProcessRunner> inner;
        int* runs;
        process_runner::RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
            if (argv.size() != 2 || argv[1] != "--version") ++*runs;  // the version is asked once per start
            return inner->run(argv, limit);
        }
    };
    auto counting = std::make_shared<Counting>();
    counting->inner = real;
    counting->runs = &runs;
    c.runner = counting;
    store::Store counted(c);
    const QString first = "Apple не приняла пароль или код подтверждения. Введите пароль ещё раз — после него Tarvisk "
                          "снова попросит код.";
    // The wrong password is taken for a missing code, as the tool takes it.
    EXPECT_THROW(counted.login("two@example.com", "wrong-pw", std::nullopt, record()), store::NeedAuthCode);
    EXPECT_EQ(runs, 1);
    struct Case {
        const char* password;
        const char* code;
        bool again;  // the refusal before it was one too
    };
    for (const Case& step : {Case{"wrong-pw", "123456", false}, Case{"pw2", "000000", true}}) {
        runs = 0;
        try {
            counted.login("two@example.com", step.password, QString(step.code), record());
            ADD_FAILURE() << "refused: " << step.password;
        } catch (const store::CredentialsRefused& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.startsWith(first)) << message.toStdString();
            EXPECT_EQ(message.contains("не первый раз подряд"), step.again) << message.toStdString();
            EXPECT_EQ(e.details(), "something went wrong");
        }
        EXPECT_EQ(runs, 1);
    }
    EXPECT_TRUE(pauses.empty());
    // A sign-in that works ends the run of refusals.
    counted.login("two@example.com", "pw2", QString("123456"));
    EXPECT_EQ(fakes::store_error_of([&] { counted.login("two@example.com", "pw2", QString("999999")); }), first);
    // Without a code the same answer is still Apple's instability, retried.
    scenario(json::array({{{"command", "login"}, {"kind", "error"}, {"text", "something went wrong"}, {"times", 1}}}));
    store->login("anna@example.com", "secret-pass");
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(StandInTest, TheToolsOtherFailuresSpeakRussian) {
    store->login("anna@example.com", "secret-pass");
    scenario(json::array({{{"command", "download"}, {"kind", "rate_limited"}, {"times", 1}},
                          {{"command", "download"}, {"kind", "token_expired_needs_code"}, {"times", 1}},
                          {{"command", "download"}, {"kind", "panic"}, {"times", 1}},
                          {{"command", "login"}, {"kind", "panic"}, {"times", 1}}}));
    const auto target = downloads() / "app.ipa";
    EXPECT_EQ(error_of([&] { store->download_ipa(target, std::nullopt, 111); }),
              "Apple временно ограничила число запросов. Подождите несколько минут и попробуйте снова.");
    EXPECT_EQ(error_of([&] { store->download_ipa(target, std::nullopt, 111); }),
              "Сессия Apple ID истекла, и Apple просит код подтверждения — войдите в аккаунт заново на странице Apple ID.");
    EXPECT_TRUE(error_of([&] { store->download_ipa(target, std::nullopt, 111); }).startsWith(store::TOOL_CRASHED));
    EXPECT_EQ(error_of([&] { store->login("anna@example.com", "secret-pass"); }), store::TOOL_CRASHED);
    // A session written with another pass phrase: sign in again, not the library's words.
    test_support::write_file(store->config().passphrase_file(), std::string(20, 'z'));
    EXPECT_EQ(error_of([&] { store->download_ipa(target, std::nullopt, 111); }),
              "Сохранённый вход в Apple ID больше не читается — войдите в аккаунт заново.");
}

TEST_F(StandInTest, UnknownNumbersAndBundlesAreToldApart) {
    store->login("anna@example.com", "secret-pass");
    // What the tool prints for an unknown number is what it prints for an app that exists: only that is said.
    EXPECT_EQ(failure_of([&] { store->download_ipa(downloads() / "a.ipa", std::nullopt, 999); }),
              std::make_pair(QString("App Store ничего не выдал по App ID 999 для вашего Apple ID. Возможно, приложение "
                                     "недоступно в стране вашего аккаунта или снято с продажи; проверьте и номер."),
                             QString("invalid response")));
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "a.ipa", QString("com.example.none"), std::nullopt); }),
              "Приложение не найдено в App Store (возможно, снято с продажи).");
    // Other texts that merely end in "not found" are not withdrawn apps.
    for (const char* raw : {"open /x/y.ipa: file not found", "failed to get item: key not found"})
        EXPECT_TRUE(store::_translate_error(raw, true).startsWith("Ошибка App Store:")) << raw;
}

TEST_F(StandInTest, AStaleScratchFileIsNotResumedIntoThePackage) {
    store->login("anna@example.com", "secret-pass");
    const auto target = downloads() / "app.ipa";
    fs::create_directories(downloads());
    // What a killed run left: the tool would append the rest of the package to it.
    write_file(downloads() / "app.part.ipa.tmp", std::string(300, 'J'));
    EXPECT_EQ(store->download_ipa(target, std::nullopt, 111).toStdString(), fs::weakly_canonical(target).string());
    EXPECT_NO_THROW(ipa_utils::validate_ipa(target));
}

// A downloads folder that leads out of the data folder, or is no folder at
// all, is refused before the tool runs: nothing is written through it.
TEST_F(StandInTest, ADownloadsFolderThatIsNotOursIsRefusedBeforeTheToolRuns) {
    TARVISK_SKIP_ON_WINDOWS("links need an administrator there");
    store->login("anna@example.com", "secret-pass");
    fs::create_directories(tmp / "elsewhere");
    const std::string named = "«" + test_support::utf8(downloads()) + "»";
    const std::pair<fs::path, std::string> cases[] = {
        {tmp / "elsewhere", "Папка " + named +
                                " в папке данных Tarvisk — ссылка. Tarvisk не пишет по ссылкам из своей папки данных: "
                                "удалите ссылку, и программа создаст на её месте обычную папку."},
        {fs::path("/"), "Папка " + named +
                            " в папке данных Tarvisk — ссылка. Tarvisk не пишет по ссылкам из своей папки данных: "
                            "удалите ссылку, и программа создаст на её месте обычную папку."},
        {fs::path(), "На месте папки " + named +
                         " в папке данных Tarvisk лежит файл. Tarvisk не пишет туда: удалите или переименуйте его."}};
    for (const auto& [leads_to, expected] : cases) {
        SCOPED_TRACE(leads_to.string());
        fs::remove_all(downloads());
        if (leads_to.empty()) write_file(downloads(), "mine");
        else fs::create_directory_symlink(leads_to, downloads());
        EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "app.ipa", std::nullopt, 111); }).toStdString(),
                  expected);
        EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
        EXPECT_FALSE(fs::exists("/app.part.ipa"));
    }
}

TEST_F(StandInTest, WithoutJsonOrNonInteractiveTheToolAnswersOtherwise) {
    store->login("anna@example.com", "secret-pass");
    const std::string tool = TARVISK_IPATOOL_STANDIN;
    const std::string passphrase = store->_keychain_passphrase().toStdString();
    process_runner::SystemProcessRunner runner;
    // Text form: no JSON line at all, the error on stderr.
    auto text = runner.run({tool, "--non-interactive", "--keychain-passphrase", passphrase, "auth", "revoke", "x"},
                           std::chrono::seconds(30));
    EXPECT_FALSE(store::_is_success(store::_output(text)));
    EXPECT_EQ(text.out.find('{'), std::string::npos);
    EXPECT_NE(text.err.find(" ERR "), std::string::npos);
    // Interactive: a code is asked for on standard input, which no one answers.
    auto prompt = runner.run({tool, "--format", "json", "--keychain-passphrase", passphrase, "auth", "login", "-e",
                              "two@example.com", "-p", "pw2"},
                             std::chrono::seconds(30));
    EXPECT_NE(prompt.out.find("enter 2FA code:"), std::string::npos);
    EXPECT_EQ(store::_extract_error(store::_output(prompt)), "failed to read auth code: EOF");
    // A destination folder gets the tool's own file name.
    fs::create_directories(tmp / "folder");
    auto into_folder = runner.run({tool, "--non-interactive", "--format", "json", "--keychain-passphrase", passphrase,
                                   "download", "-i", "111", "-o", (tmp / "folder").string()},
                                  std::chrono::seconds(30));
    EXPECT_TRUE(store::_is_success(store::_output(into_folder)));
    EXPECT_TRUE(fs::exists(tmp / "folder/111_2.0.ipa"));
}

// The store as the program makes it (its own runner, the stand-in found as a
// development build finds it): a tool printing without end is stopped at
// the output cap, not read into memory whole.
TEST_F(StandInTest, TheProgramsOwnRunnerStopsAToolThatFloodsItsOutput) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    scenario(json::array({{{"command", "info"}, {"kind", "flood"}, {"megabytes", 40}}}));
    store::Store program(store::default_config());
    EXPECT_EQ(error_of([&] { program.is_logged_in(); }),
              "ipatool выдал слишком много данных и был остановлен. Попробуйте ещё раз.");
}

TEST_F(StandInTest, SessionNamingOnlyANameIsNotRemembered) {
    fs::create_directories(tmp / "home/.ipatool");
    const auto key = QCryptographicHash::hash(store->_keychain_passphrase().toUtf8(), QCryptographicHash::Sha256).toHex();
    write_file(tmp / "home/.ipatool/account",
               json{{"key", key.toStdString()}, {"email", ""}, {"name", "Anna Demo"}}.dump());
    EXPECT_EQ(store->is_logged_in(), std::make_pair(true, QString("Anna Demo")));
    EXPECT_EQ(store->saved_account_email(), "");
}

TEST_F(StandInTest, DownloadsByNumberWinAndPackagesAreChecked) {
    store->login("anna@example.com", "secret-pass");
    std::vector<int> progress;
    const auto target = downloads() / "com.example.withdrawn.ipa";
    // The number wins: the withdrawn app is found by it, not by its bundle ID.
    const QString placed = store->download_ipa(target, QString("com.example.withdrawn"), 222,
                                               [&](int p) { progress.push_back(p); });
    EXPECT_EQ(placed.toStdString(), fs::weakly_canonical(target).string());
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    EXPECT_NO_THROW(ipa_utils::validate_ipa(target));
    EXPECT_EQ(error_of([&] { store->download_ipa(target, QString("com.example.withdrawn"), std::nullopt); }),
              "Приложение не найдено в App Store (возможно, снято с продажи).");
    // "license is required" is followed by exactly one run with --purchase.
    store->download_ipa(downloads() / "free.ipa", QString("com.example.licence"), std::nullopt);
    EXPECT_TRUE(fs::exists(downloads() / "free.ipa"));
    for (const auto& entry : fs::directory_iterator(downloads()))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

TEST_F(StandInTest, DownloadArgumentsAndTargetsAreCheckedFirst) {
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "a.ipa", QString(), std::nullopt); }),
              "Не указано, что скачивать: нужен bundle_id или app_id.");
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "a.ipa", std::nullopt, 0); }),
              "Некорректный числовой App ID.");
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "a.ipa", QString(256, 'b'), std::nullopt); }),
              "Некорректный Bundle ID.");
    EXPECT_EQ(error_of([&] { store->download_ipa(tmp / "outside.ipa", QString("com.x"), std::nullopt); }),
              "Небезопасный путь загрузки IPA.");
    fs::create_directories(downloads());
    TARVISK_LINK_OR_SKIP(fs::create_directory_symlink(tmp.path(), downloads() / "escape"));
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "escape/x.ipa", QString("com.x"), std::nullopt); }),
              "Небезопасный путь загрузки IPA.");
    EXPECT_EQ(error_of([&] { store->download_ipa(downloads() / "a.zip", QString("com.x"), std::nullopt); }),
              "Файл загрузки должен иметь расширение .ipa.");
}

TEST_F(StandInTest, DownloadFaults) {
    scenario(json::array({{{"command", "download"}, {"kind", "success_without_file"}, {"times", 1}},
                          {{"command", "download"}, {"kind", "not_zip"}, {"times", 1}},
                          {{"command", "download"}, {"kind", "leave_scratch"}, {"times", 1}}}));
    store->login("anna@example.com", "secret-pass");
    const auto target = downloads() / "app.ipa";
    const auto partial = downloads() / "app.part.ipa";
    // A link planted where the tool writes is removed first; its target stays untouched.
    write_file(tmp / "victim", "keep");
    fs::create_directories(downloads());
    TARVISK_LINK_OR_SKIP(fs::create_symlink(tmp / "victim", partial));
    EXPECT_EQ(error_of([&] { store->download_ipa(target, std::nullopt, 111); }),
              "ipatool отрапортовал об успехе, но файл не появился на диске.");
    EXPECT_EQ(test_support::read_file(tmp / "victim"), "keep");
    EXPECT_TRUE(error_of([&] { store->download_ipa(target, std::nullopt, 111); })
                    .startsWith("Скачанный IPA повреждён или небезопасен: IPA повреждён: это не корректный ZIP-архив."));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(failure_of([&] { store->download_ipa(target, std::nullopt, 111); }),
              std::make_pair(QString("Загрузка пакета из App Store прервалась. Проверьте подключение к интернету и "
                                     "попробуйте снова."),
                             QString("failed to download file: connection reset by peer")));
    EXPECT_FALSE(fs::exists(fs::path(partial.string() + ".tmp")));  // no debris
    EXPECT_EQ(store->download_ipa(target, std::nullopt, 111).toStdString(), fs::weakly_canonical(target).string());
}

// A slow download reports its bytes as they grow; Cancel ends the tool at
// once and nothing it wrote is left behind.
TEST_F(StandInTest, ADownloadReportsItsBytesAndCancelLeavesNothing) {
    scenario(json::array({{{"command", "download"}, {"kind", "trickle"}, {"times", 1}}}));
    store->login("anna@example.com", "secret-pass");
    std::stop_source stop;
    std::mutex mutex;
    std::vector<std::uint64_t> reported;
    store::DownloadControl control;
    control.stop = stop.get_token();
    control.on_bytes = [&](std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        reported.push_back(bytes);
        if (reported.size() == 3) stop.request_stop();
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        store->download_ipa(downloads() / "app.ipa", std::nullopt, 111, {}, control);
        FAIL() << "the download was not stopped";
    } catch (const store::DownloadCancelled& e) {
        EXPECT_STREQ(e.what(), "Загрузка отменена.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_GE(reported.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GT(reported.back(), reported.front());
    for (const auto& entry : fs::directory_iterator(downloads())) ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(StandInTest, HungToolIsKilledAtItsLimit) {
    scenario(json::array({{{"command", "info"}, {"kind", "hang"}, {"times", 1}}}));
    auto args = store->_base_args();
    args.insert(args.end(), {"auth", "info"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { store->_run(args, std::chrono::seconds(1)); }),
              "ipatool не ответил вовремя. Проверьте сеть и попробуйте снова.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Where the session is in the system's keychain, a prompt may be what it waited on.
    const std::pair<store::SessionStore, const char*> keychains[] = {
        {store::SessionStore::MacKeychain,
         "ipatool не ответил вовремя. Если macOS спрашивала, разрешить ли ipatool доступ к связке ключей, нажмите "
         "«Разрешить» и попробуйте снова; если такого окна не было, проверьте сеть."},
        {store::SessionStore::SecretService,
         "ipatool не ответил вовремя. Если система просила разблокировать или создать связку ключей (хранилище "
         "паролей), сделайте это и попробуйте снова; если такого окна не было, проверьте сеть."}};
    for (const auto& [where, text] : keychains) {
        scenario(json::array({{{"command", "info"}, {"kind", "hang"}, {"times", 1}}}));
        auto c = store->config();
        c.session_store = where;
        store::Store prompted(c);
        EXPECT_EQ(error_of([&] { prompted._run(args, std::chrono::seconds(1)); }), text);
    }
    EXPECT_EQ(store::session_store_of(platform::Platform::MacOS, false), store::SessionStore::MacKeychain);
    EXPECT_EQ(store::session_store_of(platform::Platform::Other, true), store::SessionStore::SecretService);
    EXPECT_EQ(store::session_store_of(platform::Platform::Other, false), store::SessionStore::PassphraseFile);
    EXPECT_EQ(store::session_store_of(platform::Platform::Windows, true), store::SessionStore::PassphraseFile);
    auto c = store->config();
    c.ipatool = tmp / "no-such-tool";
    store::Store broken(c);
    EXPECT_TRUE(error_of([&] { broken._run({(tmp / "no-such-tool").string()}); }).startsWith("Не удалось запустить ipatool: "));
}

// ---- the lookup against a local HTTPS server ---------------------------------------

class LookupTest : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::HttpsServer server{tmp.path()};
    std::vector<std::string> asked;  // the countries, in order
    std::map<std::string, std::string> answers;  // country -> body
    std::unique_ptr<store::Store> store;

    void SetUp() override {
        server.routes().Get("/lookup", [this](const httplib::Request& req, httplib::Response& res) {
            const auto country = req.get_param_value("country");
            asked.push_back(country);
            EXPECT_EQ(req.get_header_value("User-Agent"), "TARVISK/2.0.7");
            EXPECT_EQ(req.get_param_value("entity"), "software");
            auto it = answers.find(country);
            res.set_content(it == answers.end() ? "{\"resultCount\":0,\"results\":[]}" : it->second, "application/json");
        });
        server.start();
        store::Config c;
        c.base_dir = tmp / "base";
        c.data_dir = tmp / "data";
        c.lookup_base = server.base();
        c.http = std::make_shared<http::CurlClient>(server.ca_file().string());
        store = std::make_unique<store::Store>(c);
    }
};

TEST_F(LookupTest, FirstCountryThatKnowsWins) {
    answers["us"] = "{\"results\":[{\"trackId\":\"555\"},{\"trackId\":true},{\"trackId\":0},{\"trackId\":686449807}]}";
    answers["gb"] = "{\"results\":[{\"trackId\":1}]}";
    EXPECT_EQ(store->find_app_store_id("  ph.telegra.Telegraph "), 686449807);
    EXPECT_EQ(asked, (std::vector<std::string>{"ru", "us"}));
}

TEST_F(LookupTest, OversizedOrBrokenAnswersAreSkipped) {
    answers["ru"] = "{\"results\":[{\"trackId\":7}]}" + std::string(1048577, ' ');
    answers["us"] = "not json";
    answers["gb"] = "[1,2]";
    answers["de"] = "{\"results\":[{\"trackId\":9}]}";
    EXPECT_EQ(store->find_app_store_id("com.example"), 9);
    EXPECT_EQ(asked.size(), 4u);
    asked.clear();
    EXPECT_EQ(store->find_app_store_id(QString(256, 'a')), std::nullopt);
    EXPECT_EQ(store->find_app_store_id("   "), std::nullopt);
    EXPECT_TRUE(asked.empty());
    answers.clear();
    EXPECT_EQ(store->find_app_store_id("com.unknown"), std::nullopt);
    EXPECT_EQ(asked.size(), 9u);
}

TEST_F(LookupTest, AnAnswerNestedPastAnyRealOneIsSkipped) {
    answers["ru"] = "{\"results\":[{\"trackId\":8}],\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    answers["us"] = "{\"results\":[{\"trackId\":9}]}";
    EXPECT_EQ(store->find_app_store_id("com.example"), 9);
}

// A country that trickles its answer holds the lookup no longer than its
// limit, and the user's Cancel ends it at once.
class TricklingLookup : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::HttpsServer server{tmp.path()};
    std::atomic<int> asked{0};
    std::atomic<bool> trickled_to_the_end{false}, stop{false};

    store::Config config() {
        server.routes().Get("/lookup", [this](const httplib::Request&, httplib::Response& res) {
            ++asked;
            res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 240 && !stop; ++i) {
                    if (!sink.write(" ", 1)) return false;
                    std::this_thread::sleep_for(250ms);
                }
                trickled_to_the_end = !stop;
                sink.done();
                return true;
            });
        });
        server.start();
        store::Config c;
        c.base_dir = tmp / "base";
        c.data_dir = tmp / "data";
        c.lookup_base = server.base();
        c.http = std::make_shared<http::CurlClient>(server.ca_file().string());
        return c;
    }
    void TearDown() override { stop = true; }
};

TEST_F(TricklingLookup, TheWholeLookupEndsAtItsLimit) {
    auto c = config();
    c.lookup_limit = 2s;
    store::Store store(c);
    EXPECT_EQ(store.find_app_store_id("com.example"), std::nullopt);
    EXPECT_FALSE(trickled_to_the_end);
    EXPECT_LT(asked, static_cast<int>(std::size(store::LOOKUP_COUNTRIES))) << "every country was given its own limit";
}

TEST_F(TricklingLookup, CancelEndsItWhileACountryTrickles) {
    store::Store store(config());
    std::stop_source cancel;
    auto lookup = std::async(std::launch::async, [&] { return store.find_app_store_id("com.example", cancel.get_token()); });
    ASSERT_TRUE(test_support::wait_until([&] { return asked > 0; }));
    cancel.request_stop();
    EXPECT_THROW(lookup.get(), store::DownloadCancelled);
    EXPECT_FALSE(trickled_to_the_end);
}

TEST_F(LookupTest, AnUntrustedCertificateIsNeverAccepted) {
    answers["ru"] = "{\"results\":[{\"trackId\":7}]}";
    auto c = store->config();
    c.http = std::make_shared<http::CurlClient>();  // the system's authorities only
    store::Store strict(c);
    EXPECT_EQ(strict.find_app_store_id("com.example"), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

}  // namespace
