// The App Store's catalogue through the stand-in tool as a real child:
// finding apps by name, an app's versions, one version's description and
// downloading that version.
#include <gtest/gtest.h>

#include <zip.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "fakes/standin_store.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;

const json STORE_CATALOGUE = json::array({
    {{"bundle", "ru.sber.online"}, {"id", 492224193}, {"name", "СберБанк Онлайн"}, {"version", "15.2"},
     {"generated_versions", 120}},
    {{"bundle", "com.notion.id"}, {"id", 1232780281}, {"name", "Notion"}, {"version", "4.8"}, {"price", 0},
     {"versions", json::array({{{"id", "850001"}, {"display", "4.7"}, {"date", "2024-03-20T12:00:00Z"}},
                               {{"id", "850002"}, {"display", "4.8"}, {"date", "2024-05-02T09:30:00Z"}}})}},
    {{"bundle", "com.paid.notes"}, {"id", 777}, {"name", "Paid Notes"}, {"version", "2.0"}, {"price", 4.99}},
    {{"bundle", "com.broken.meta"}, {"id", 888}, {"name", "Notion Broken Meta"}, {"metadata_fails", true},
     {"versions", json::array({{{"id", "9001"}, {"display", "1.0"}, {"date", "2023-01-01T00:00:00Z"}}})}},
    {{"bundle", "com.gone.app"}, {"id", 999}, {"name", "Gone Notion"}, {"on_sale", false}, {"versions", json::array()}},
    {{"bundle", "com.not.owned"}, {"id", 555}, {"name", "Not Owned"}, {"license_required", true}},
});

class CatalogueTest : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::unique_ptr<store::Store> store;

    void SetUp() override {
        use_faults(json::array());
        store->login("anna@example.com", "secret-pass");
    }
    void use_faults(const json& faults) {
        world.use({{"accounts", json::array({{{"email", "anna@example.com"}, {"password", "secret-pass"}}})},
                   {"catalogue", STORE_CATALOGUE},
                   {"faults", faults}});
        store = std::make_unique<store::Store>(fakes::standin_config(tmp.path()));
    }
    template <class F>
    QString error_of(F f) {
        return fakes::store_error_of(std::move(f));
    }
    static std::vector<QString> names(const std::vector<store::FoundApp>& apps) {
        std::vector<QString> out;
        for (const auto& a : apps) out.push_back(a.name);
        return out;
    }
};

TEST_F(CatalogueTest, SearchFindsAppsOnSaleByNameWithTheirPrice) {
    const auto found = store->search_apps("notion", 10);
    EXPECT_EQ(names(found), (std::vector<QString>{"Notion", "Notion Broken Meta"}));  // the withdrawn one is nobody's
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], (store::FoundApp{1232780281, "com.notion.id", "Notion", "4.8", 0}));
    EXPECT_EQ(store->search_apps("paid", 10).at(0).price, 4.99);
    EXPECT_EQ(store->search_apps("Сбер", 10).at(0).app_id, 492224193);
    EXPECT_EQ(store->search_apps("notion", 1).size(), 1u);
    EXPECT_TRUE(store->search_apps("ничего такого нет", 10).empty());
    // A term that looks like a flag is searched for, not obeyed.
    EXPECT_TRUE(store->search_apps("--limit", 10).empty());
    EXPECT_TRUE(store->search_apps("   ", 10).empty());
}

TEST_F(CatalogueTest, SearchFailuresAreRussianSentences) {
    use_faults(json::array({{{"command", "search"}, {"kind", "rate_limited"}}}));
    EXPECT_EQ(error_of([&] { store->search_apps("notion", 5); }),
              "Apple временно ограничила число запросов. Подождите несколько минут и попробуйте снова.");
    store->logout();
    EXPECT_EQ(error_of([&] { store->search_apps("notion", 5); }), "Вход в Apple ID не выполнен — сначала войдите в аккаунт.");
}

TEST_F(CatalogueTest, VersionsAndTheirDescriptions) {
    const auto many = store->list_versions(492224193);
    EXPECT_EQ(many.size(), 120u);
    EXPECT_EQ(store->list_versions(1232780281), (std::vector<QString>{"850001", "850002"}));
    EXPECT_EQ(store->version_metadata(1232780281, "850001"),
              (store::AppVersion{"850001", "4.7", "2024-03-20T12:00:00Z"}));
    EXPECT_TRUE(store->list_versions(999).empty());  // withdrawn: no versions at all
    EXPECT_EQ(error_of([&] { store->version_metadata(888, "9001"); }), "App Store не дал описание этой версии. Попробуйте позже.");
    EXPECT_EQ(error_of([&] { store->list_versions(555); }),
              "Это приложение не получено на ваш Apple ID: сначала получите его в App Store.");
    EXPECT_EQ(error_of([&] { store->version_metadata(1232780281, "1 --purchase"); }), "Неверный номер версии.");
}

TEST_F(CatalogueTest, ADownloadOfAVersionIsThatVersion) {
    fs::create_directories(store->config().downloads_dir());
    const fs::path target = store->config().downloads_dir() / "notion.ipa";
    store::DownloadControl control;
    control.version = QString("850001");
    store->download_ipa(target, std::nullopt, 1232780281, {}, control);
    int error = 0;
    zip_t* archive = zip_open(target.string().c_str(), ZIP_RDONLY, &error);
    ASSERT_TRUE(archive);
    zip_file_t* plist = zip_fopen(archive, "Payload/id.app/Info.plist", 0);
    ASSERT_TRUE(plist);
    std::string text(8192, '\0');
    text.resize(static_cast<std::size_t>(std::max<zip_int64_t>(0, zip_fread(plist, text.data(), text.size()))));
    zip_fclose(plist);
    zip_close(archive);
    EXPECT_NE(text.find("<key>CFBundleShortVersionString</key>\n\t<string>4.7</string>"), std::string::npos) << text;
    control.version = QString("424242");  // a version Apple does not give
    EXPECT_EQ(error_of([&] { store->download_ipa(target, std::nullopt, 1232780281, {}, control); }),
              "App Store не отдал эту версию приложения. Выберите другую версию.");
}

}  // namespace
