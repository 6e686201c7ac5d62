// Finding the newest version a phone's iOS runs: the bisection over a
// version list, the facts remembered in the data folder, and the search
// itself through the stand-in App Store tool, run as a real child.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/file_io.h"
#include "core/text_paths.h"
#include "fakes/standin_store.h"
#include "features/fitting_version.h"
#include "features/version_bisection.h"
#include "features/work_jobs.h"
#include "ipa/os_version.h"
#include "store/version_facts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::wait_until;
using workflow::Fit;

// ---- the bisection -----------------------------------------------------------

struct BisectionCase {
    const char* what;
    std::vector<int> minimum;  // each version's minimum iOS (major), oldest first
    int phone;
    std::vector<std::size_t> failing;  // versions the store will not give
    std::optional<std::size_t> expected;
    std::size_t most_looks;
};

class Bisection : public ::testing::TestWithParam<BisectionCase> {};

TEST_P(Bisection, FindsTheNewestThatFitsInFewLooks) {
    const auto& c = GetParam();
    workflow::VersionBisection bisection(std::vector<Fit>(c.minimum.size(), Fit::Unknown));
    std::size_t looks = 0;
    while (const auto next = bisection.next()) {
        ASSERT_LT(++looks, c.minimum.size() + 2) << c.what;
        const bool failing = std::find(c.failing.begin(), c.failing.end(), *next) != c.failing.end();
        bisection.record(*next, failing ? Fit::Failed : c.minimum[*next] <= c.phone ? Fit::Fits : Fit::TooNew);
    }
    EXPECT_EQ(bisection.answer(), c.expected) << c.what;
    EXPECT_LE(looks, c.most_looks) << c.what;
    if (c.expected) {
        EXPECT_LE(c.minimum[*c.expected], c.phone) << c.what;  // every answer was seen to fit
    }
    EXPECT_EQ(bisection.left(), 0u) << c.what;
}

std::vector<int> rising(std::size_t n, std::size_t step) {
    std::vector<int> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = 9 + static_cast<int>(i / step);
    return out;
}

std::vector<std::size_t> all_of(std::size_t n) {
    std::vector<std::size_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bisection,
    ::testing::Values(
        BisectionCase{"one version that fits", {12}, 15, {}, 0, 1},
        BisectionCase{"one version too new", {17}, 15, {}, std::nullopt, 1},
        BisectionCase{"140, fitting up to 59", rising(140, 10), 14, {}, 59, 8},
        BisectionCase{"140, all fit", rising(140, 100), 30, {}, 139, 8},
        BisectionCase{"140, none fits", rising(140, 10), 8, {}, std::nullopt, 8},
        BisectionCase{"5000", rising(5000, 250), 20, {}, 2999, 13},
        BisectionCase{"the probe of the boundary fails: its older neighbour", rising(140, 10), 14, {59}, 58, 9},
        BisectionCase{"every probe fails", rising(140, 10), 14, all_of(140), std::nullopt, 140},
        // Misled into an older version that fits, never into one that does not.
        BisectionCase{"a minimum that falls once", {9, 9, 12, 12, 16, 13, 13, 16, 17, 17}, 14, {}, 3, 4}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BisectionKnown, WhatIsKnownTakesNoLook) {
    std::vector<Fit> known(140, Fit::Unknown);
    known[59] = Fit::Fits;
    known[60] = Fit::TooNew;
    workflow::VersionBisection bisection(known);
    EXPECT_FALSE(bisection.next().has_value());
    EXPECT_EQ(bisection.answer(), 59u);
    known.assign(140, Fit::Unknown);
    known[0] = Fit::TooNew;
    EXPECT_TRUE(workflow::VersionBisection(known).none_fits());
}

// ---- the facts in the data folder ---------------------------------------------------

TEST(VersionFactsFile, KeepsWhatWasLearntAcrossRunsWithinItsBounds) {
    TempDir tmp;
    const fs::path file = tmp / "version_facts.json";
    {
        store::VersionFacts facts(file);
        facts.remember(570060128, "812", {"7.19", QString("15.0")});
        facts.remember(570060128, "813", {"7.20", std::nullopt});
        facts.remember(570060128, "813", {"", QString("")});  // the minimum learnt later; the display stays
        facts.remember(570060128, "not-a-number", {"x", QString("1")});
        facts.remember(0, "1", {"x", QString("1")});
    }
    store::VersionFacts again(file);
    const auto known = again.of_app(570060128);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known.at("812"), (store::VersionFact{"7.19", QString("15.0")}));
    EXPECT_EQ(known.at("813"), (store::VersionFact{"7.20", QString("")}));
    // The apps used longest ago give way.
    for (std::int64_t app = 1; app <= static_cast<std::int64_t>(store::VersionFacts::MAX_APPS) + 5; ++app)
        again.remember(app, "1", {"1.0", QString("12.0")});
    store::VersionFacts third(file);
    EXPECT_TRUE(third.of_app(570060128).empty());
    EXPECT_TRUE(third.of_app(5).empty());
    EXPECT_FALSE(third.of_app(6).empty());
    EXPECT_FALSE(third.of_app(static_cast<std::int64_t>(store::VersionFacts::MAX_APPS) + 5).empty());
}

TEST(VersionFactsFile, AHostileFileIsReadOnlyAsFarAsItIsSane) {
    TempDir tmp;
    const fs::path file = tmp / "version_facts.json";
    const std::string long_text(5000, 'A');
    for (const std::string& text :
         {std::string("not json"), std::string("[1,2]"), std::string(R"({"apps":{"x":1}})"),
          std::string(R"({"apps":[{"id":"5","versions":{}},{"id":7,"versions":[]},{"id":-1,"versions":{"1":{}}}]})")}) {
        test_support::write_file(file, text);
        store::VersionFacts facts(file);
        EXPECT_TRUE(facts.of_app(5).empty()) << text;
        EXPECT_TRUE(facts.of_app(7).empty()) << text;
    }
    test_support::write_file(file, R"({"apps":[{"id":9,"versions":{"1":{"display":")" + long_text +
                                       R"(\u202e","minimum":7},"1x":{"display":"y"}}}]})");
    store::VersionFacts facts(file);
    const auto known = facts.of_app(9);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known.at("1").display_version.size(), 64);
    EXPECT_EQ(known.at("1").minimum_os, QString(""));  // present, but no text: nothing a version can be made of
    // A file past the bound is not read at all.
    test_support::write_file(file, std::string(store::VersionFacts::MAX_FILE_BYTES + 1, ' '));
    EXPECT_TRUE(store::VersionFacts(file).of_app(9).empty());
}

TEST(VersionFactsFile, ALinkAtItsPlaceLeadsNowhere) {
    TempDir tmp;
    const fs::path outside = tmp / "outside.json";
    test_support::write_file(outside, R"({"apps":[{"id":9,"versions":{"1":{"display":"planted","minimum":"1.0"}}}]})");
    const fs::path file = tmp / "data" / "version_facts.json";
    fs::create_directories(file.parent_path());
    TARVISK_LINK_OR_SKIP(fs::create_symlink(outside, file));
    store::VersionFacts facts(file);
    EXPECT_TRUE(facts.of_app(9).empty());
    facts.remember(9, "2", {"2.0", QString("12.0")});
    // Written in its own place, not through the link.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_NE(test_support::read_file(outside).find("planted"), std::string::npos);
}

// ---- the search through the stand-in tool -----------------------------------------

const json FIT_ACCOUNT = {{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}};

// 140 versions (display "1.1" … "8.0"), needing iOS 9 at first and 17 at the end.
json duolingo(const json& more = json::object()) {
    json app = {{"bundle", "com.duolingo.DuolingoMobile"}, {"id", 570060128}, {"name", "Duolingo"}, {"version", "7.44"},
                {"generated_versions", 140},
                {"min_ios_steps", json::array({json::array({0, "9.0"}), json::array({40, "12.0"}), json::array({80, "14.0"}),
                                                json::array({110, "16.0"}), json::array({130, "17.0"})})}};
    app.update(more);
    return app;
}

class FittingSearch : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::shared_ptr<store::Store> store;
    std::shared_ptr<store::VersionFacts> facts;
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    std::unique_ptr<workflow::FittingVersion> search;
    std::optional<workflow::FoundVersion> found;
    std::exception_ptr failure;
    bool over = false;

    void use(const json& app, const json& faults = json::array()) {
        world.use({{"accounts", json::array({FIT_ACCOUNT})}, {"catalogue", json::array({app})}, {"faults", faults}});
        store = std::make_shared<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
        std::error_code ec;
        fs::remove(store->config().data_dir / "version_facts.json", ec);
        facts = std::make_shared<store::VersionFacts>(store->config().data_dir / "version_facts.json");
        search = std::make_unique<workflow::FittingVersion>(jobs, store, facts);
    }
    void run(const QString& ios, bool current_too_new = true) {
        found.reset();
        failure = nullptr;
        over = false;
        search->start({570060128, "com.duolingo.DuolingoMobile", "Duolingo", "7.44", 0}, ios, current_too_new,
                      [this](std::optional<workflow::FoundVersion> f, std::exception_ptr e) {
                          found = std::move(f);
                          failure = e;
                          over = true;
                      });
        ASSERT_TRUE(wait_until([&] { return over; }, std::chrono::seconds(60)));
    }
    std::vector<std::string> packages() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store->config().downloads_dir())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t probed() { return facts->of_app(570060128).size(); }
};

TEST_F(FittingSearch, FindsTheNewestVersionThatFitsAndRemembersWhatItLearnt) {
    use(duolingo({{"info_plist_late", true}}));
    run("15.8");
    ASSERT_TRUE(found.has_value()) << workflow::error_text(failure).toStdString();
    // Version 110 of 140 (oldest first) is the last that needs iOS 14.
    EXPECT_EQ(found->version.display_version, "6.10");
    EXPECT_EQ(ipa_utils::minimum_os_version(text_paths::from_qstring(found->package)).value().text(), "14.0");
    // Every other package the search fetched whole is gone.
    EXPECT_TRUE(wait_until([&] { return packages().size() == 1; }));
    EXPECT_EQ(packages(), std::vector<std::string>{text_paths::from_qstring(found->package).filename().string()});
    const std::size_t looks = probed();
    EXPECT_LE(looks, 8u);
    // Another phone of the same iOS: nothing is looked at again.
    fs::remove(text_paths::from_qstring(found->package));
    run("15.8");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version.display_version, "6.10");
    EXPECT_EQ(probed(), looks);
}

TEST_F(FittingSearch, PackagesThatNameNoNumberAreLeftToThePhone) {
    use(duolingo({{"min_ios_steps", json::array({json::array({0, ""}), json::array({70, "next"})})}}));
    run("12.0", /*current_too_new=*/false);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version.display_version, "8.0");  // the newest: nothing it says stops it
}

TEST_F(FittingSearch, NoneFitsEveryLookFailsOrTheListIsEmptyEachSaySo) {
    use(duolingo());
    run("8.4");
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(workflow::error_text(failure), "Ни одна версия «Duolingo» не подходит для iOS 8.4: даже самой ранней (1.1) нужна iOS 9.0.");

    use(duolingo({{"generated_versions", 12}}), json::array({{{"command", "download"}, {"kind", "received_error"}, {"message", "Item not available"}, {"times", -1}}}));
    run("15.8");
    EXPECT_FALSE(found.has_value());
    EXPECT_TRUE(workflow::error_text(failure).startsWith("Не удалось проверить версии «Duolingo»")) << workflow::error_text(failure).toStdString();
    EXPECT_TRUE(packages().empty());

    use(duolingo({{"generated_versions", 0}, {"versions", json::array()}}));
    run("15.8");
    EXPECT_EQ(workflow::error_text(failure), "У этого приложения в App Store нет версий для загрузки.");
}

TEST_F(FittingSearch, CancelEndsTheLookAndLeavesNothingBehind) {
    use(duolingo({{"info_plist_late", true}, {"package_kb", 1024}, {"bytes_per_second", 256 * 1024}}));
    search->start({570060128, "com.duolingo.DuolingoMobile", "Duolingo", "7.44", 0}, "15.8", true,
                  [this](std::optional<workflow::FoundVersion> f, std::exception_ptr e) {
                      found = std::move(f);
                      failure = e;
                      over = true;
                  });
    ASSERT_TRUE(wait_until([&] { return search->text_var.get().contains("Скачано"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(search->text_var.get().startsWith("Проверяю версию ")) << search->text_var.get().toStdString();
    search->cancel();
    ASSERT_TRUE(wait_until([&] { return over; }, std::chrono::seconds(30)));
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(workflow::error_text(failure), "Поиск подходящей версии отменён.");
    EXPECT_TRUE(wait_until([&] { return packages().empty(); }));
}

}  // namespace
