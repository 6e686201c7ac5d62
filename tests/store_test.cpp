// The store's pure rules: output reading, cleaning, translation, e-mails,
// App Store numbers; the tool check and the pass phrase on files.
#include "store/store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>


#include "fakes/scripted_runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

struct TranslateCase {
    const char* raw;
    bool download;
    const char* expected_start;
};

class TranslateError : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateError, FirstMatchingRowWinsCaseIgnored) {
    const auto& c = GetParam();
    EXPECT_TRUE(store::_translate_error(c.raw, c.download).startsWith(QString::fromUtf8(c.expected_start)))
        << store::_translate_error(c.raw, c.download).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TranslateError,
    ::testing::Values(
        TranslateCase{"Password Token Is Expired", false, "Сессия Apple ID истекла"},
        TranslateCase{"authentication failed; token is expired", false, "Сессия Apple ID истекла"},
        TranslateCase{"AUTHENTICATION FAILED", false, "Неверный логин или пароль Apple ID."},
        TranslateCase{"failed to get account: failed to get item: The specified item could not be found in the keyring",
                      false, "Вход в Apple ID не выполнен"},
        TranslateCase{"license is required", true, "Для приложения требуется лицензия"},
        TranslateCase{"unexpected response from Apple (HTTP 503): empty or non-plist body", false,
                      "Серверы Apple временно недоступны"},
        TranslateCase{"unexpected response from Apple (HTTP 404): Not Found", true,
                      "Приложение не найдено в App Store"},
        TranslateCase{"unexpected response from Apple (HTTP 404): Not Found", false,
                      "App Store ответил ошибкой (HTTP 404). Попробуйте ещё раз через несколько минут."},
        TranslateCase{"app not found", true, "Приложение не найдено в App Store"},
        TranslateCase{"Something Went Wrong", false, "Apple вернула общую ошибку («something went wrong»)"},
        // What the tool prints and its users paste into its tracker.
        TranslateCase{"account is disabled", false, "Apple отключила этот Apple ID."},
        TranslateCase{"Did you forget your password?", false, "Неверный логин или пароль Apple ID."},
        TranslateCase{"Check the account information you entered and try again.", false,
                      "Неверный логин или пароль Apple ID."},
        TranslateCase{"received error: An unknown error has occurred", true, "App Store ответил «неизвестной ошибкой»."},
        TranslateCase{"failed to purchase item with param 'STDQ': An unknown error has occurred", true,
                      "App Store ответил «неизвестной ошибкой»."},
        TranslateCase{"received error: Sign In to the iTunes Store", true, "App Store не выдал приложение и просит войти"},
        TranslateCase{"failed to purchase item with param 'STDQ': Sign-In Required", true,
                      "App Store не выдал приложение и просит войти"},
        TranslateCase{"failed to purchase item with param 'STDQ': failed to purchase app", true,
                      "App Store не дал получить это приложение на ваш Apple ID"},
        TranslateCase{"failed to purchase item with param 'STDQ': subscription required", true,
                      "Это приложение доступно только по подписке"},
        TranslateCase{"failed to purchase item with param 'GAME': item is temporarily unavailable", true,
                      "App Store сейчас не выдаёт это приложение: Apple отвечает, что оно временно недоступно."},
        TranslateCase{"failed to purchase item with param 'STDQ': MZFinance.NoAccount_message", true,
                      "App Store не считает этот Apple ID готовым к покупкам."},
        TranslateCase{"failed to purchase item with param 'STDQ': Your password has changed.", true,
                      "Пароль Apple ID изменился"},
        TranslateCase{"failed to purchase item with param 'STDQ': request failed: unexpected response from Apple "
                      "(HTTP 403): empty or non-plist body",
                      true, "App Store ответил ошибкой (HTTP 403)."},
        TranslateCase{"failed to get mac address: could not find network interfaces with a valid mac address: %!w(<nil>)",
                      true, "ipatool не нашёл на этом компьютере сетевой адаптер с MAC-адресом"},
        TranslateCase{"failed to remove account from keychain: failed to remove item: Keychain Error. (-25244)", false,
                      "ipatool не смог удалить сессию Apple ID из связки ключей macOS (ошибка -25244). Удалите запись "
                      "«ipatool-auth.service»"},
        TranslateCase{"failed to save account in keychain: failed to set item: open C:\\Users\\x\\.ipatool\\account: "
                      "is a directory",
                      false, "Apple подтвердила вход, но ipatool не смог сохранить сессию"},
        TranslateCase{"country code is invalid: country code mapping for store front (143586-16,29) was not found", true,
                      "Страна вашего Apple ID не поддерживается компонентом App Store (ipatool)"},
        TranslateCase{"failed to resolve the country code: country code mapping for store front (143603-16,29) was not "
                      "found",
                      true, "Страна вашего Apple ID не поддерживается компонентом App Store (ipatool)"},
        TranslateCase{"country code is invalid: country code mapping for store front () was not found", true,
                      "Apple не сообщила при входе страну вашего Apple ID."},
        TranslateCase{"invalid response", true, "App Store ничего не выдал по этому приложению"},
        TranslateCase{"failed to get version identifiers from item metadata", true,
                      "App Store не дал список версий этого приложения."},
        TranslateCase{"too many attempts", false, "Apple не завершила вход"},
        TranslateCase{"failed to get storefront header: header not found", false,
                      "Apple ответила на вход не полностью"},
        TranslateCase{"failed to get bag: received unexpected status code: 500", false,
                      "Не удалось получить от Apple настройки входа."},
        TranslateCase{"request failed: request failed: Post \"https://x/\": failed to make round trip: dial tcp: "
                      "lookup x: no such host",
                      false, "Не удалось связаться с App Store."},
        TranslateCase{"failed to apply patches: failed to open zip reader: zip: not a valid zip file", true,
                      "ipatool скачал пакет, но не смог его подготовить."},
        TranslateCase{"неизвестная ошибка ipatool", false, "Ошибка App Store: неизвестная ошибка ipatool"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(ToolOutput, SuccessIsOnlyTheBooleanTrue) {
    EXPECT_TRUE(store::_is_success("3:04PM INF starting\n  {\"level\":\"info\",\"success\":true}  \nmore log"));
    EXPECT_FALSE(store::_is_success("{\"success\":\"true\"}\n{\"success\":1}\n{\"success\":false}"));
    EXPECT_FALSE(store::_is_success("[{\"success\":true}]\n{\"success\":true"));
    EXPECT_FALSE(store::_is_success(""));
}

TEST(ToolOutput, ErrorTextIsTheFirstErrorFieldCleaned) {
    const QString bell_line = "{\"error\":\"first\\nline\\twith a bell\\u0007\"}";
    EXPECT_EQ(store::_extract_error("log\n" + bell_line + "\n{\"error\":\"second\"}"), "first\nline\twith a bell");
    EXPECT_EQ(store::_extract_error("{\"error\":\"\"}\n{\"error\":null}\nplain last line  \n \n"), "plain last line");
    EXPECT_EQ(store::_extract_error("{\"error\":{\"code\":7}}"), "{\"code\":7}");
    EXPECT_EQ(store::_extract_error(store::_output({0, "", ""})), "неизвестная ошибка ipatool");
    EXPECT_EQ(store::_clean_diagnostic(QString(5000, 'x')).size(), 2000);
    EXPECT_EQ(store::_clean_diagnostic(QString::fromUtf8("gnp.\u202Eexe.app\u0007")), "gnp.exe.app");
    EXPECT_EQ(store::_clean_diagnostic(" \x01 "), "неизвестная ошибка ipatool");
}

TEST(ToolOutput, HostileNestingIsNotReadAndCannotEndTheProgram) {
    std::string deep = "{\"error\":";
    for (int i = 0; i < 100000; ++i) deep += "[";
    const QString line = QString::fromStdString(deep);
    EXPECT_FALSE(store::_is_success(line + "\n"));
    EXPECT_EQ(store::_extract_error("{\"error\":\"kept\"}\n" + line), "kept");
    EXPECT_FALSE(store::_parse_tool_line(deep).has_value());
    EXPECT_TRUE(json_limits::nesting_within("{\"a\":\"[[[[[[[[\",\"b\":[[1]]}", 3));  // brackets in strings do not count
    EXPECT_FALSE(json_limits::nesting_within("[[[[", 3));
}

TEST(ToolOutput, EveryCommandRunsNonInteractiveWithJsonAndThePassPhrase) {
    TempDir tmp;
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto store = fakes::scripted_store(tmp.path(), runner, std::make_shared<fakes::ScriptedLookup>());
    runner->script("auth info", {R"({"level":"info","email":"a@b.c","success":true})"});
    runner->script("auth login", {R"({"level":"info","success":true})"});
    runner->script("auth revoke", {R"({"level":"info","success":true})"});
    store->is_logged_in();
    store->login("a@b.c", "pw");
    store->logout();
    try {
        store->download_ipa(store->config().downloads_dir() / "x.ipa", std::nullopt, 5);
    } catch (const store::StoreError&) {
    }
    ASSERT_EQ(runner->calls().size(), 4u);
    for (const auto& call : runner->calls()) {
        EXPECT_NE(std::find(call.begin(), call.end(), "--non-interactive"), call.end());
        const auto format = std::find(call.begin(), call.end(), "--format");
        ASSERT_NE(format, call.end());
        EXPECT_EQ(*std::next(format), "json");
        const auto key = std::find(call.begin(), call.end(), "--keychain-passphrase");
        ASSERT_NE(key, call.end());
        EXPECT_GE(std::next(key)->size(), 16u);
    }
}

// The holder's name comes from the tool's answers, cleaned; a blank one
// (Apple gave no name) is none, and signing out forgets it.
TEST(ToolOutput, TheAccountNameFromSignInAndTheSessionCheck) {
    TempDir tmp;
    auto runner = std::make_shared<fakes::ScriptedRunner>();
    auto store = fakes::scripted_store(tmp.path(), runner, std::make_shared<fakes::ScriptedLookup>());
    runner->script("auth login", {R"({"level":"info","name":"Anna\u0007 Petrova","email":"a@b.c","success":true})"});
    runner->script("auth info", {R"({"level":"info","name":" ","email":"a@b.c","success":true})"});
    runner->script("auth revoke", {R"({"level":"info","success":true})"});
    EXPECT_EQ(store->account_name(), "");
    store->login("a@b.c", "pw");
    EXPECT_EQ(store->account_name(), "Anna Petrova");
    store->is_logged_in();
    EXPECT_EQ(store->account_name(), "");
    runner->script("auth info", {R"({"level":"info","name":"Anna Petrova","email":"a@b.c","success":true})"});
    store->is_logged_in();
    EXPECT_EQ(store->account_name(), "Anna Petrova");
    store->logout();
    EXPECT_EQ(store->account_name(), "");
}

TEST(Emails, ShapeAndSearch) {
    EXPECT_EQ(store::normalize_account_email("  Anna.Demo@iCloud.com "), "Anna.Demo@iCloud.com");
    for (const char* bad : {"", "anna", "@icloud.com", "anna@", "an na@icloud.com", "a@b@c", "a\u00A0b@c"})
        EXPECT_EQ(store::normalize_account_email(QString::fromUtf8(bad)), "") << bad;
    EXPECT_EQ(store::normalize_account_email(QString(243, 'a') + "@icloud.com").size(), 254);
    EXPECT_EQ(store::normalize_account_email(QString(244, 'a') + "@icloud.com"), "");
    EXPECT_EQ(store::_normalize_email(json(5)), "");
    // Hinted keys first, then every member; arrays in order.
    const json info = {{"name", "x@y.z"}, {"appleId", "a@b.c"}, {"list", json::array({"q@r.s"})}};
    EXPECT_EQ(store::_find_email(info), "a@b.c");
    json deep = "deep@example.com";
    for (int i = 0; i < 16; ++i) deep = json::array({deep});
    EXPECT_EQ(store::_find_email(deep), "deep@example.com");
    EXPECT_EQ(store::_find_email(json::array({deep})), "");
}

TEST(Emails, TransientFailures) {
    for (const char* raw : {"HTTP 503", "http 599 gateway", "Rate Limit hit", "unexpected response (HTTP 204)",
                            "failed to unmarshal xml"})
        EXPECT_TRUE(store::_is_transient_auth_error(raw, "")) << raw;
    EXPECT_FALSE(store::_is_transient_auth_error("authentication failed", "http 5x"));
    EXPECT_TRUE(store::_is_transient_auth_error("x", "{\"error\":\"something went wrong\"}"));
}

struct IdCase {
    std::optional<const char*> text;
    std::optional<std::int64_t> expected;
};

class ParseAppStoreId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ParseAppStoreId, ReadsNumbersAndLinks) {
    const auto& c = GetParam();
    std::optional<QString> text;
    if (c.text) text = QString::fromUtf8(*c.text);
    EXPECT_EQ(store::parse_app_store_id(text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAppStoreId,
    ::testing::Values(IdCase{"123456789", 123456789}, IdCase{" 42 ", 42}, IdCase{"0", std::nullopt},
                      IdCase{"", std::nullopt}, IdCase{std::nullopt, std::nullopt},
                      IdCase{"9223372036854775807", 9223372036854775807},
                      IdCase{"9223372036854775808", std::nullopt}, IdCase{"12345678901234567890", std::nullopt},
                      IdCase{"https://apps.apple.com/ru/app/telegram/id686449807", 686449807},
                      IdCase{"https://apps.apple.com/app/ID686449807?l=en", 686449807},
                      IdCase{"https://apps.apple.com/app/id686449807/", 686449807},
                      IdCase{"https://example.com/app?x=1&id=42", 42}, IdCase{"https://example.com/app?id=42", 42},
                      IdCase{"appid123", std::nullopt}, IdCase{"id123abc", std::nullopt},
                      IdCase{"https://apps.apple.com/app/id12345678901234567890", std::nullopt},
                      IdCase{"some text without a number", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The lookup's package size: only a plausible count of bytes is a size.
struct ListedSizeCase {
    const char* field;  // the raw JSON of "fileSizeBytes"; null: none given
    std::optional<std::uint64_t> expected;
};

class ListedSize : public ::testing::TestWithParam<ListedSizeCase> {};

TEST_P(ListedSize, ReadsOnlyAPlausibleCount) {
    TempDir tmp;
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known["com.example.app"] = 77;
    if (GetParam().field) lookup->size_fields["com.example.app"] = GetParam().field;
    auto store = fakes::scripted_store(tmp.path(), std::make_shared<fakes::ScriptedRunner>(), lookup);
    const auto listing = store->find_app_listing("com.example.app");
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->app_id, 77);
    EXPECT_EQ(listing->size_bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListedSize,
    ::testing::Values(ListedSizeCase{"\"104857600\"", 104857600ULL}, ListedSizeCase{"5242880", 5242880ULL},
                      ListedSizeCase{nullptr, std::nullopt}, ListedSizeCase{"\"\"", std::nullopt},
                      ListedSizeCase{"\"0\"", std::nullopt}, ListedSizeCase{"\"12 MB\"", std::nullopt},
                      ListedSizeCase{"\"-5\"", std::nullopt}, ListedSizeCase{"-5", std::nullopt},
                      ListedSizeCase{"\"999999999999999\"", std::nullopt}, ListedSizeCase{"1.5e9", std::nullopt},
                      ListedSizeCase{"null", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Many bundle IDs at once: each storefront is asked once, in the storefronts'
// order, for those no earlier one listed, at most MAX_LOOKUP_BATCH to a request.
TEST(StoreLookup, ManyBundleIdsAreAskedOfEachStorefrontInOneRequest) {
    TempDir tmp;
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known = {{"com.a", 1}, {"com.b", 2}};
    auto store = fakes::scripted_store(tmp.path(), std::make_shared<fakes::ScriptedRunner>(), lookup);
    const auto found = store->find_app_listings({"com.a", "com.gone", "com.b", "com.a", " ", "com,comma"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("com.a").app_id, 1);
    EXPECT_EQ(found.at("com.b").app_id, 2);
    EXPECT_EQ(found.at("com.b").country, "ru");
    std::vector<std::string> asked;
    for (const auto& url : lookup->urls) asked.push_back(url.substr(url.find("/lookup?")));
    std::vector<std::string> expected{"/lookup?bundleId=com.a,com.b,com.gone&country=ru&entity=software"};
    for (const char* country : {"us", "gb", "de", "tr", "kz", "by", "am", "az"})
        expected.push_back(std::string("/lookup?bundleId=com.gone&country=") + country + "&entity=software");
    EXPECT_EQ(asked, expected);

    // Past a request's worth, the rest go in the next request to the same storefront.
    lookup->urls.clear();
    std::vector<QString> many;
    for (std::size_t i = 0; i <= store::MAX_LOOKUP_BATCH; ++i) many.push_back(QString("com.many%1").arg(i, 3, 10, QChar('0')));
    for (const auto& bundle : many) lookup->known[bundle.toStdString()] = 100;
    EXPECT_EQ(store->find_app_listings(many).size(), many.size());
    ASSERT_EQ(lookup->urls.size(), 2u);
    EXPECT_NE(lookup->urls[1].find("?bundleId=com.many050&country=ru&"), std::string::npos) << lookup->urls[1];
}

// Apple names each result's app: a result is the listing of the bundle ID it
// names, whatever its place or its letters' case; one no bundle ID was asked
// for, or that names none, is nobody's.
TEST(StoreLookup, AListsAnswerIsTakenByTheBundleIdEachResultNames) {
    class Answer final : public http::Client {
    public:
        http::Response send(const http::Request& request) override {
            http::Response response;
            response.status = 200;
            if (request.url.find("country=ru&") != std::string::npos)
                response.body = R"({"results":[{"trackId":9,"bundleId":"com.unasked"},{"trackId":8},)"
                                R"({"trackId":2,"bundleId":"com.b"},{"trackId":1,"bundleId":"Com.A"}]})";
            else
                response.body = R"({"results":[]})";
            return response;
        }
    };
    TempDir tmp;
    auto store = fakes::scripted_store(tmp.path(), std::make_shared<fakes::ScriptedRunner>(), std::make_shared<Answer>());
    const auto found = store->find_app_listings({"com.a", "com.b", "com.c"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at("com.a").app_id, 1);
    EXPECT_EQ(found.at("com.b").app_id, 2);
}

// The current version's minimum iOS, by bundle ID and by number: only a
// version number is one; the name comes cleaned.
struct ListedMinimumCase {
    const char* fields;  // raw JSON members of the result
    const char* minimum;
    const char* name;
};

class ListedMinimum : public ::testing::TestWithParam<ListedMinimumCase> {};

TEST_P(ListedMinimum, ReadsOnlyAVersionNumber) {
    TempDir tmp;
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    lookup->known["com.example.app"] = 77;
    lookup->more_fields["com.example.app"] = GetParam().fields;
    auto store = fakes::scripted_store(tmp.path(), std::make_shared<fakes::ScriptedRunner>(), lookup);
    for (const auto& listing : {store->find_app_listing("com.example.app"), store->find_app_listing_by_id(77)}) {
        ASSERT_TRUE(listing.has_value());
        EXPECT_EQ(listing->app_id, 77);
        EXPECT_EQ(listing->minimum_os, QString::fromUtf8(GetParam().minimum));
        EXPECT_EQ(listing->name, QString::fromUtf8(GetParam().name));
    }
    EXPECT_NE(lookup->urls.back().find("/lookup?id=77&country=ru&entity=software"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListedMinimum,
    ::testing::Values(ListedMinimumCase{",\"minimumOsVersion\":\"17.0\",\"trackName\":\"Duolingo\"", "17.0", "Duolingo"},
                      ListedMinimumCase{",\"minimumOsVersion\":\" 12.4.1 \"", "12.4.1", ""},
                      ListedMinimumCase{",\"minimumOsVersion\":\"latest\"", "", ""},
                      ListedMinimumCase{",\"minimumOsVersion\":17", "", ""},
                      ListedMinimumCase{",\"minimumOsVersion\":\"\"", "", ""},
                      ListedMinimumCase{",\"trackName\":\"Two\\nlines\\u200e\"", "", "Two lines"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Lookup, ByNumberAsksNothingForANumberOutOfRange) {
    TempDir tmp;
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    auto store = fakes::scripted_store(tmp.path(), std::make_shared<fakes::ScriptedRunner>(), lookup);
    EXPECT_FALSE(store->find_app_listing_by_id(0).has_value());
    EXPECT_FALSE(store->find_app_listing_by_id(-3).has_value());
    EXPECT_TRUE(lookup->urls.empty());
}

// ---- the tool check and the pass phrase ------------------------------------------

class StoreFiles : public ::testing::Test {
protected:
    TempDir tmp;
    store::Config config() {
        store::Config c;
        c.base_dir = tmp / "base";
        c.data_dir = tmp / "data";
        c.ipatool = tmp / "base/tools/ipatool.exe";
        fs::create_directories(c.base_dir / "tools");
        fs::create_directories(c.data_dir / "secrets");
        return c;
    }
    static std::string digest_of(const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
    }
};

TEST_F(StoreFiles, ToolCheckRefusesMissingLinkedAlteredOrUnpinned) {
    const QString missing = "Компонент App Store ipatool.exe отсутствует или небезопасно подменён.";
    const QString altered = "Проверка безопасности ipatool.exe не пройдена. Файл изменён или повреждён — "
                            "переустановите TARVISK из исходного архива.";
    auto message_of = [](store::Store& s) {
        try {
            s._verify_ipatool();
            return QString();
        } catch (const store::StoreError& e) {
            return QString::fromUtf8(e.what());
        }
    };
    auto c = config();
    const std::string tool(3 * 1048576 + 5, 't');  // more than one block
    std::string digest = digest_of(tool);
    c.expected_ipatool_sha256 = digest;
    {
        store::Store s(c);
        EXPECT_FALSE(s.has_tool());  // the window says so calmly and offers nothing
        EXPECT_EQ(message_of(s), missing);
    }
    write_file(tmp / "real-tool", tool);
    TARVISK_LINK_OR_SKIP(fs::create_symlink(tmp / "real-tool", c.ipatool));
    {
        store::Store s(c);
        EXPECT_TRUE(s.has_tool());  // something is there: its check speaks of tampering
        EXPECT_EQ(message_of(s), missing);
    }
    fs::remove(c.ipatool);
    write_file(c.ipatool, tool);
    digest.back() = digest.back() == '0' ? '1' : '0';
    c.expected_ipatool_sha256 = digest;
    {
        store::Store s(c);
        EXPECT_EQ(message_of(s), altered);
    }
    c.expected_ipatool_sha256.clear();  // a platform without a pinned build
    {
        store::Store s(c);
        EXPECT_FALSE(s.has_tool());
        EXPECT_EQ(message_of(s), altered);
    }
    c.expected_ipatool_sha256 = digest_of(tool);
    store::Store s(c);
    EXPECT_TRUE(s.has_tool());
    EXPECT_EQ(message_of(s), "");
    fs::remove(c.ipatool);  // checked once per process: not again
    EXPECT_EQ(message_of(s), "");
    EXPECT_EQ(store::pinned_ipatool_sha256(platform::Platform::Other), "");
}

TEST_F(StoreFiles, UnusablePassPhrasesAreReplacedLegacyOneIsCopied) {
    auto c = config();
    store::Store s(c);
    const auto file = c.passphrase_file();
    auto fresh_replaces = [&](const std::string& content) {
        write_file(file, content);
        const QString phrase = s._keychain_passphrase();
        EXPECT_EQ(phrase.size(), 32) << content.substr(0, 40);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(phrase).hasMatch());
        EXPECT_EQ(read_file(file), phrase.toStdString());
        if (test_support::POSIX_MODES) {
            EXPECT_EQ(test_support::mode_of(file), 0600u);
        }
    };
    fresh_replaces("fifteen-chars!!");
    fresh_replaces("sixteen chars here ok");
    fresh_replaces(std::string(513, 'p'));
    fresh_replaces("\xff\xfe not utf-8 at all");
    write_file(file, "  " + std::string(16, 'k') + "\n");
    EXPECT_EQ(s._keychain_passphrase(), QString(16, 'k'));
    fs::remove(file);
    write_file(c.legacy_passphrase_file(), std::string(40, 'L'));
    EXPECT_EQ(s._keychain_passphrase(), QString(40, 'L'));
    EXPECT_EQ(read_file(file), std::string(40, 'L'));
    EXPECT_TRUE(fs::exists(c.legacy_passphrase_file()));
}

// The pass phrase is neither read nor written through a secrets folder
// that leads out of the data folder.
TEST_F(StoreFiles, APassPhraseNeverGoesThroughALinkedSecretsFolder) {
    TARVISK_SKIP_ON_WINDOWS("links need an administrator there");
    auto c = config();
    fs::remove_all(c.data_dir / "secrets");
    fs::create_directories(tmp / "elsewhere");
    write_file(tmp / "elsewhere/ipatool_passphrase.txt", std::string(32, 'e'));
    fs::create_directory_symlink(tmp / "elsewhere", c.data_dir / "secrets");
    store::Store s(c);
    try {
        s._keychain_passphrase();
        ADD_FAILURE() << "a pass phrase was taken through the link";
    } catch (const store::StoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Не удалось безопасно сохранить сессию Apple ID: Папка «" +
                                             test_support::utf8(c.data_dir / "secrets") +
                                             "» в папке данных Tarvisk — ссылка. Tarvisk не пишет по ссылкам из своей "
                                             "папки данных: удалите ссылку, и программа создаст на её месте обычную папку.");
    }
    EXPECT_EQ(read_file(tmp / "elsewhere/ipatool_passphrase.txt"), std::string(32, 'e'));
}

TEST_F(StoreFiles, RememberedEmailFileRules) {
    auto c = config();
    store::Store s(c);
    EXPECT_EQ(s.saved_account_email(), "");
    s.remember_account_email("  Анна@пример.рф ");
    EXPECT_EQ(read_file(c.account_hint_file()), "{\n  \"email\": \"Анна@пример.рф\"\n}");
    EXPECT_EQ(s.saved_account_email(), "Анна@пример.рф");
    s.remember_account_email("not an e-mail");
    EXPECT_EQ(s.saved_account_email(), "Анна@пример.рф");
    write_file(c.account_hint_file(), "{\"email\":\"" + std::string(70000, 'a') + "@x\"}");
    write_file(c.legacy_account_hint_file(), "{\"email\":\"legacy@example.com\"}");
    EXPECT_EQ(s.saved_account_email(), "legacy@example.com");
    write_file(c.account_hint_file(), "{\"email\": 5}");
    EXPECT_EQ(s.saved_account_email(), "legacy@example.com");
}

}  // namespace
