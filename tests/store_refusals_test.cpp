// The App Store's refusals people meet, through the store and the stand-in
// tool run as a real child: each one is a Russian sentence, with the tool's
// own words kept behind it; an account whose country the tool does not know
// still downloads by number.
#include "store/store.h"

#include <gtest/gtest.h>

#include "fakes/https_server.h"
#include "fakes/standin_store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;

const json REFUSAL_ACCOUNTS = json::array(
    {{{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}},
     // Kyrgyzstan and Tajikistan: not in the tool's storefront table.
     {{"email", "kg@example.com"}, {"password", "pw"}, {"storefront", "143586-16,29"}},
     {{"email", "tj@example.com"}, {"password", "pw"}, {"storefront", "143603-2,29"}},
     // A sign-in that brought no storefront at all.
     {{"email", "none@example.com"}, {"password", "pw"}, {"storefront", ""}}});
const json REFUSAL_CATALOGUE = json::array(
    {{{"bundle", "com.example.onsale"}, {"id", 111}, {"name", "On Sale"}, {"version", "2.0"}},
     {{"bundle", "com.example.licence"}, {"id", 333}, {"name", "Free"}, {"license_required", true}},
     // On sale and found by everyone, yet Apple's download answer holds no item.
     {{"bundle", "com.example.empty"}, {"id", 444}, {"name", "Empty"}, {"no_items", true}}});

struct Failure {
    QString message;
    QString details;
    bool operator==(const Failure&) const = default;
};
void PrintTo(const Failure& f, std::ostream* out) {
    *out << f.message.toStdString() << " | " << f.details.toStdString();
}

class Refusals : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::unique_ptr<store::Store> store;

    void SetUp() override { scenario(json::array()); }
    void scenario(const json& faults) {
        world.use({{"accounts", REFUSAL_ACCOUNTS}, {"catalogue", REFUSAL_CATALOGUE}, {"faults", faults}});
        store::Config c = fakes::standin_config(tmp.path());
        c.sleep = [](std::chrono::seconds) {};
        store = std::make_unique<store::Store>(c);
    }
    template <class F>
    Failure failure_of(F f) {
        try {
            f();
        } catch (const store::StoreError& e) {
            return {QString::fromUtf8(e.what()), QString::fromStdString(e.details())};
        }
        return {"<no error>", {}};
    }
    fs::path target() const { return store->config().downloads_dir() / "app.ipa"; }
    QString by_number(std::int64_t id, const store::DownloadControl& control = {}) {
        return store->download_ipa(target(), std::nullopt, id, {}, control);
    }
};

// Apple gave nothing for an app that exists: what is known is said, and the
// lookup's answer where the program had one.
TEST_F(Refusals, AnEmptyAnswerSaysWhatTheLookupKnew) {
    store->login("anna@example.com", "secret-pass");
    store::DownloadControl listed;
    listed.listing = store::Listing::Listed;
    listed.listed_in = "us";
    store::DownloadControl unlisted;
    unlisted.listing = store::Listing::NotListed;
    const QString first = "App Store ничего не выдал по App ID 444 для вашего Apple ID.";
    EXPECT_EQ(failure_of([&] { by_number(444, listed); }),
              (Failure{first + " По данным поиска App Store, приложение продаётся в магазине US — возможно, в стране "
                               "вашего аккаунта его нет.",
                       "invalid response"}));
    EXPECT_EQ(failure_of([&] { by_number(444, unlisted); }),
              (Failure{first + " В каталоге App Store его сейчас нет: вероятно, оно снято с продажи, а скачать снятое "
                               "приложение можно, только если этот Apple ID получал его раньше.",
                       "invalid response"}));
    EXPECT_EQ(failure_of([&] { store->download_ipa(target(), QString("com.example.empty"), std::nullopt); }).message,
              "App Store нашёл «com.example.empty» в магазине страны вашего аккаунта, но ничего не выдал для "
              "скачивания. Попробуйте позже; если повторится, скачайте приложение по числовому App ID.");
}

// Each text as the real tool builds it, scripted as a fault of the stand-in.
TEST_F(Refusals, WhatTheToolPrintsReadsInRussianWithItsWordsBehind) {
    struct Case {
        json fault;
        std::function<void(store::Store&)> call;
        QString message_start;
        QString details;
    };
    auto download_free = [](store::Store& s) {
        s.download_ipa(s.config().downloads_dir() / "free.ipa", std::nullopt, 333);
    };
    auto download = [](store::Store& s) { s.download_ipa(s.config().downloads_dir() / "a.ipa", std::nullopt, 111); };
    auto sign_in = [](store::Store& s) { s.login("anna@example.com", "secret-pass"); };
    const std::vector<Case> cases = {
        {{{"command", "purchase"}, {"kind", "temporarily_unavailable"}},
         download_free,
         "App Store сейчас не выдаёт это приложение: Apple отвечает, что оно временно недоступно.",
         "failed to purchase item with param 'GAME': item is temporarily unavailable"},
        {{{"command", "purchase"}, {"kind", "failed"}},
         download_free,
         "App Store не дал получить это приложение на ваш Apple ID",
         "failed to purchase item with param 'STDQ': failed to purchase app"},
        {{{"command", "purchase"}, {"kind", "subscription_required"}},
         download_free,
         "Это приложение доступно только по подписке",
         "failed to purchase item with param 'STDQ': subscription required"},
        {{{"command", "download"}, {"kind", "received_error"}, {"message", "An unknown error has occurred"}},
         download,
         "App Store ответил «неизвестной ошибкой».",
         "received error: An unknown error has occurred"},
        {{{"command", "download"}, {"kind", "received_error"}, {"message", "Sign In to the iTunes Store"}},
         download,
         "App Store не выдал приложение и просит войти заново.",
         "received error: Sign In to the iTunes Store"},
        {{{"command", "download"}, {"kind", "no_mac"}},
         download,
         "ipatool не нашёл на этом компьютере сетевой адаптер с MAC-адресом",
         "failed to get mac address: could not find network interfaces with a valid mac address: %!w(<nil>)"},
        {{{"command", "login"}, {"kind", "account_disabled"}}, sign_in, "Apple отключила этот Apple ID.",
         "account is disabled"},
        {{{"command", "login"}, {"kind", "customer_message"}, {"message", "Did you forget your password?"}},
         sign_in,
         "Неверный логин или пароль Apple ID.",
         "Did you forget your password?"},
        {{{"command", "revoke"}, {"kind", "keychain_error"}},
         [](store::Store& s) { s.logout(); },
         "ipatool не смог удалить сессию Apple ID из связки ключей macOS (ошибка -25244).",
         "failed to remove account from keychain: failed to remove item: Keychain Error. (-25244)"},
    };
    for (const auto& c : cases) {
        scenario(json::array());
        store->login("anna@example.com", "secret-pass");
        scenario(json::array({c.fault}));
        const Failure got = failure_of([&] { c.call(*store); });
        EXPECT_TRUE(got.message.startsWith(c.message_start)) << got.message.toStdString();
        EXPECT_FALSE(got.message.contains("Ошибка App Store:")) << got.message.toStdString();
        EXPECT_EQ(got.details, c.details);
    }
}

// The tool's storefront table lacks Kyrgyzstan, Tajikistan and Turkmenistan:
// its search and anything by bundle ID fail there. The program searches
// that store through the App Store's public search instead, says so in
// Russian when that fails too, and downloads by number as ever.
TEST_F(Refusals, AnAccountInACountryTheToolDoesNotKnowStillSearchesAndDownloadsByNumber) {
    fs::create_directories(tmp / "tls");
    fakes::HttpsServer search{tmp / "tls"};
    std::vector<std::string> asked;
    search.routes().Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
        asked.push_back(req.get_param_value("country") + " " + req.get_param_value("term"));
        if (req.get_param_value("country") != "kg") {
            res.status = 503;
            return;
        }
        res.set_content(R"({"resultCount":1,"results":[{"trackId":111,"bundleId":"com.example.onsale",
            "trackName":"On Sale","version":"2.0","price":0}]})",
                        "application/json");
    });
    search.start();
    store::Config c = fakes::standin_config(tmp.path());
    c.lookup_base = search.base();
    c.http = std::make_shared<http::CurlClient>(search.ca_file().string());
    store::Store program(c);
    const QString unsupported =
        "Страна вашего Apple ID не поддерживается компонентом App Store (ipatool), поэтому поиск и скачивание по "
        "bundle ID для неё не работают. Скачать приложение можно по числовому App ID: в «Медиатеке» нажмите «Нет в "
        "списке? По App ID».";
    program.login("kg@example.com", "pw");
    EXPECT_EQ(program.search_apps("On Sale", 5),
              (std::vector<store::FoundApp>{{111, "com.example.onsale", "On Sale", "2.0", 0}}));
    program.login("tj@example.com", "pw");
    const Failure down = failure_of([&] { program.search_apps("On Sale", 5); });
    EXPECT_EQ(down, (Failure{unsupported, "country code is invalid: country code mapping for store front (143603-2,29) "
                                          "was not found"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"kg On Sale", "tj On Sale"}));
    for (const char* email : {"kg@example.com", "tj@example.com"}) {
        program.login(email, "pw");
        const Failure by_bundle = failure_of(
            [&] { program.download_ipa(target(), QString("com.example.onsale"), std::nullopt); });
        EXPECT_EQ(by_bundle.message, unsupported);
        EXPECT_TRUE(by_bundle.details.startsWith("failed to resolve the country code: ")) << by_bundle.details.toStdString();
        EXPECT_NO_THROW(program.download_ipa(target(), std::nullopt, 111)) << email;
        EXPECT_NO_THROW(program.list_versions(111)) << email;
    }
    // No storefront at all is a sign-in that did not finish, not a country: nothing else is asked.
    program.login("none@example.com", "pw");
    EXPECT_EQ(failure_of([&] { program.search_apps("On Sale", 5); }).message,
              "Apple не сообщила при входе страну вашего Apple ID. Выйдите и войдите в аккаунт заново.");
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
