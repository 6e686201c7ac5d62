// The phone's iOS on the library's roads, through the working layer as the
// program wires it: the current version checked before a download (a cloud
// row, a typed number, the restore queue), and "Найти подходящую версию"
// finding and installing the newest version that runs, with the stand-in
// App Store tool as a real child and the fake device library.
#include <gtest/gtest.h>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/standin_store.h"
#include "features/controller.h"
#include "ipa/os_version.h"
#include "test_support.h"
#include "signed_in.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::wait_until;

const json FIT_USER = {{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}};
const QString MISFIT = "Текущей версии «Duolingo» нужна iOS 17.0, а на этом iPhone 15.8.";

// 140 versions needing iOS 9 at first, 14 from the 81st, 16 from the 111th, 17 from the 131st.
const json DUOLINGO = {{"bundle", "com.duolingo.DuolingoMobile"}, {"id", 570060128}, {"name", "Duolingo"}, {"version", "7.44"},
                       {"generated_versions", 140}, {"min_ios", "17.0"},
                       {"min_ios_steps", json::array({json::array({0, "9.0"}), json::array({80, "14.0"}), json::array({110, "16.0"}),
                                                       json::array({130, "17.0"})})}};
const json WEATHER = {{"bundle", "com.example.weather"}, {"id", 555}, {"name", "Weather"}, {"version", "2.0"}, {"min_ios", "12.0"}};

class LibraryFit : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<fakes::ScriptedDialogs> dialogs = std::make_shared<fakes::ScriptedDialogs>();
    std::shared_ptr<store::Store> store;
    std::unique_ptr<workflow::Controller> work;
    std::vector<store::FoundApp> versions_opened;

    void SetUp() override {
        world.use({{"accounts", json::array({FIT_USER})}, {"catalogue", json::array({DUOLINGO, WEATHER})}});
        auto config = fakes::standin_config(tmp.path());
        config.http = lookup;
        store = std::make_shared<store::Store>(config);
        store->login("anna@example.com", "secret-pass");
        lookup->known = {{"com.duolingo.DuolingoMobile", 570060128}, {"com.example.weather", 555}};
        lookup->more_fields = {{"com.duolingo.DuolingoMobile", R"(,"minimumOsVersion":"17.0","trackName":"Duolingo")"},
                               {"com.example.weather", R"(,"minimumOsVersion":"12.0")"}};
        fakes::FakePhone phone;
        phone.serial = "UDID-A";
        phone.preflight = plist_value::Dict{{"ProductType", "iPhone12,8"}, {"ProductVersion", "15.8"}};
        fake->phones.push_back(phone);
        workflow::Controller::Parts parts;
        parts.store = store;
        parts.devices = std::make_shared<device::Service>(fake);
        work = std::make_unique<workflow::Controller>(dialogs, std::move(parts));
        work->installs().choose_version = [this](const store::FoundApp& app) { versions_opened.push_back(app); };
        work->devices().adopt({{"UDID-A", QString("iPhone")}});
        work->devices().refresh_lists(/*silent=*/true, /*include_metadata=*/true);  // as a search does: its iOS too
        ASSERT_TRUE(test_support::sign_in_from_session(work->apple_id()));
        ASSERT_TRUE(wait_until([&] { return work->devices().details_of("UDID-A").has_value() && !work->activity().busy(); }));
    }
    ~LibraryFit() override { work.reset(); }
    std::size_t downloads_asked() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(store->config().downloads_dir())) n += e.is_regular_file();
        return n;
    }
    void settled() {
        ASSERT_TRUE(wait_until([&] { return !work->activity().busy() && !work->fitting().active(); }, std::chrono::seconds(60)));
    }
};

// Each answer to the question before the download.
struct AnswerCase {
    const char* label;
    std::optional<int> answer;
};

class BeforeTheDownload : public LibraryFit, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BeforeTheDownload, ACurrentVersionThePhoneCannotRunIsSaidFirst) {
    dialogs->choice_answers = {GetParam().answer};
    work->library().download_install_selected({{"Duolingo", "com.duolingo.DuolingoMobile", ""}});
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
    const auto question = dialogs->shown.front();
    EXPECT_EQ(question.kind, "choice");
    EXPECT_EQ(question.title, "Нужна более новая iOS");
    EXPECT_TRUE(question.text.startsWith(MISFIT)) << question.text.toStdString();
    EXPECT_EQ(question.filters, (QStringList{"Найти подходящую версию", "Выбрать версию…"}));
    settled();
    if (!GetParam().answer) {
        EXPECT_EQ(work->activity().status_var.get(), "«Duolingo» не скачано.");
        EXPECT_EQ(downloads_asked(), 0u);
        EXPECT_TRUE(fake->record.installed_paths.empty());
    } else if (*GetParam().answer == 1) {
        ASSERT_EQ(versions_opened.size(), 1u);
        EXPECT_EQ(versions_opened[0].app_id, 570060128);
        EXPECT_EQ(downloads_asked(), 0u);
    } else {
        // The newest that runs on 15.8: the last of those needing 14.0.
        ASSERT_EQ(fake->record.installed_paths.size(), 1u);
        const auto installed = fs::path(fake->record.installed_paths[0]);
        EXPECT_EQ(ipa_utils::minimum_os_version(installed).value().text(), "14.0");
        EXPECT_EQ(installed.filename().string(), "com.duolingo.DuolingoMobile_5700601390.ipa");
        EXPECT_EQ(dialogs->shown.back().text, "Приложение «Duolingo» успешно скачано и установлено на iPhone.");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, BeforeTheDownload,
                         ::testing::Values(AnswerCase{"cancel", std::nullopt}, AnswerCase{"choose", 1}, AnswerCase{"find", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LibraryFit, ATypedNumberIsLookedUpAndCheckedToo) {
    dialogs->text_answers = {QString("https://apps.apple.com/app/id570060128")};
    work->library().download_install_by_app_id();
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() >= 2; }));
    EXPECT_EQ(dialogs->shown[1].kind, "choice");
    EXPECT_TRUE(dialogs->shown[1].text.startsWith(MISFIT)) << dialogs->shown[1].text.toStdString();
    settled();
    EXPECT_EQ(downloads_asked(), 0u);
}

TEST_F(LibraryFit, TheRestoreQueueSaysAMisfitInItsRowAndGoesOn) {
    work->library().download_install_selected(
        {{"Duolingo", "com.duolingo.DuolingoMobile", ""}, {"Weather", "com.example.weather", ""}});
    ASSERT_TRUE(wait_until([&] { return !work->restore().result_var.get().isEmpty(); }, std::chrono::seconds(30)));
    const auto items = work->restore().items_var.get();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].step, workflow::RestoreStep::Failed);
    EXPECT_EQ(items[0].failure, MISFIT);
    EXPECT_EQ(items[1].step, workflow::RestoreStep::Installed);
    EXPECT_EQ(fake->record.installed_paths.size(), 1u);
}

TEST_F(LibraryFit, ThePhoneUnpluggedDuringTheSearchLeavesThePackageAndWhatWasLearnt) {
    dialogs->choice_answers = {0};
    work->library().download_install_selected({{"Duolingo", "com.duolingo.DuolingoMobile", ""}});
    ASSERT_TRUE(wait_until([&] { return work->fitting().active(); }));
    EXPECT_TRUE(work->library().downloading_var.get());  // the search shows on the download's line, with its Cancel
    fake->phones.clear();
    settled();
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.back().title, "Ошибка установки");
    EXPECT_TRUE(fs::exists(store->config().downloads_dir() / "com.duolingo.DuolingoMobile_5700601390.ipa"));
    store::VersionFacts facts(store->config().version_facts_file());
    EXPECT_GE(facts.of_app(570060128).size(), 5u);
}

}  // namespace
