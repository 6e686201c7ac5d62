#include "device/device.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "device/service_check.h"
#include "fakes/fake_device_backend.h"
#include "fakes/fake_system_look.h"
#include "fakes/zip_builder.h"
#include "test_support.h"

namespace {

using device::DeviceError;
using fakes::BackendError;
using fakes::FailureKind;
using fakes::FakePhone;
using plist_value::Array;
using plist_value::Bytes;
using plist_value::Dict;
using plist_value::Value;

std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const DeviceError& e) {
        return e.what();
    }
    return "<no error>";
}

// What the failure keeps for the log and the box's "more" part.
std::string details_from(const std::function<void()>& action) {
    try {
        action();
    } catch (const DeviceError& e) {
        return e.details();
    }
    return "<no error>";
}

class DeviceTest : public ::testing::Test {
protected:
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    // The device library over the fake, as the program gives its features theirs.
    std::shared_ptr<device::Service> phones = std::make_shared<device::Service>(fake);
    FakePhone& add_phone(const std::string& serial) {
        fake->phones.push_back(FakePhone{});
        fake->phones.back().serial = serial;
        return fake->phones.back();
    }
};

// ---- translation of failures ------------------------------------------------

struct TranslationCase {
    const char* label;
    std::function<std::exception_ptr()> failure;
    platform::Platform platform;
    std::string expected;
};

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, GivesTheRowsMessage) {
    const auto& c = GetParam();
    // A system with nothing of the device service's on it.
    const fakes::FakeSystemLook bare;
    EXPECT_EQ(device::_to_device_error(c.failure(), c.platform, &bare).what(), c.expected);
}

auto backend_failure(FailureKind kind, const char* text) {
    return [=] { return std::make_exception_ptr(BackendError(kind, text)); };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Translation,
    ::testing::Values(
        TranslationCase{"device_error", [] { return std::make_exception_ptr(DeviceError(QString("Своё сообщение."))); },
                        platform::Platform::Other, "Своё сообщение."},
        TranslationCase{"usbmux_windows", backend_failure(FailureKind::UsbmuxUnreachable, "ECONNREFUSED"),
                        platform::Platform::Windows,
                        "Не найдено приложение Apple для работы с iPhone — без него Windows не видит телефон.\n"
                        "Установите бесплатное приложение «Apple Devices» из Microsoft Store (или iTunes с сайта "
                        "Apple), затем переподключите iPhone."},
        TranslationCase{"usbmux_macos", backend_failure(FailureKind::UsbmuxUnreachable, "ENOENT"),
                        platform::Platform::MacOS,
                        "Не удалось связаться со службой Apple Mobile Device.\nПроверьте кабель и разблокируйте "
                        "iPhone: на macOS служба входит в систему, ставить ничего не нужно."},
        TranslationCase{"usbmux_linux", backend_failure(FailureKind::UsbmuxUnreachable, "ENOENT"),
                        platform::Platform::Other,
                        "Не установлен пакет usbmuxd — без него компьютер не видит iPhone.\nУстановите его "
                        "командой «sudo apt install usbmuxd», затем переподключите iPhone и нажмите «Обновить»."},
        TranslationCase{"no_device", backend_failure(FailureKind::NoDevice, "x"), platform::Platform::Other,
                        "iPhone не найден. Подключите его USB-кабелем и попробуйте снова."},
        TranslationCase{"denied", backend_failure(FailureKind::UserDeniedPairing, "x"), platform::Platform::Other,
                        "На iPhone нажали «Не доверять».\nОтключите и снова подключите кабель, затем нажмите "
                        "«Доверять»."},
        TranslationCase{"pending", backend_failure(FailureKind::PairingDialogPending, "x"), platform::Platform::Other,
                        "iPhone не дождался подтверждения доверия.\nРазблокируйте iPhone и нажмите «Доверять этому "
                        "компьютеру», затем повторите."},
        TranslationCase{"passcode", backend_failure(FailureKind::PasswordProtected, "x"), platform::Platform::Other,
                        "iPhone заблокирован паролем. Разблокируйте его и повторите попытку."},
        TranslationCase{"not_paired", backend_failure(FailureKind::NotPaired, "x"), platform::Platform::Other,
                        "Компьютер не сопряжён с iPhone.\nПереподключите кабель и нажмите «Доверять» на iPhone."},
        TranslationCase{"pairing_fatal", backend_failure(FailureKind::PairingFatal, "x"), platform::Platform::Other,
                        "Сбой сопряжения с iPhone. Переподключите устройство и попробуйте снова."},
        TranslationCase{"pairing_other", backend_failure(FailureKind::PairingOther, "SSL error\x01"),
                        platform::Platform::Other, "Ошибка сопряжения с iPhone: SSL error"},
        TranslationCase{"install", backend_failure(FailureKind::InstallFailed, "ApplicationVerificationFailed"),
                        platform::Platform::Other,
                        device::_describe_install_error("ApplicationVerificationFailed").toStdString()},
        TranslationCase{"library_other", backend_failure(FailureKind::Other, "mux error -2"), platform::Platform::Other,
                        "Ошибка устройства: mux error -2"},
        TranslationCase{"unexpected", [] { return std::make_exception_ptr(std::logic_error("boom")); },
                        platform::Platform::Other, "Неожиданная ошибка: boom"}),
    [](const auto& info) { return std::string(info.param.label); });

struct InstallTextCase {
    const char* phone_text;
    const char* expected_start;
};

class InstallRefusal : public ::testing::TestWithParam<InstallTextCase> {};

TEST_P(InstallRefusal, NamesTheCause) {
    const auto& c = GetParam();
    const auto text = device::_describe_install_error(c.phone_text);
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expected_start))) << text.toStdString();
    // The sentence is the user's; the phone's words go with the error, behind "more".
    EXPECT_FALSE(text.contains(QString::fromUtf8(c.phone_text))) << text.toStdString();
    const auto translated = device::_to_device_error(
        std::make_exception_ptr(BackendError(FailureKind::InstallFailed, c.phone_text)), platform::Platform::Other);
    EXPECT_EQ(translated.what(), text.toStdString());
    EXPECT_EQ(translated.details(), "Ответ устройства: " + std::string(c.phone_text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InstallRefusal,
    ::testing::Values(
        InstallTextCase{"ApplicationVerificationFailed: bad signature",
                        "iPhone отклонил установку: подпись IPA не прошла проверку.\nПрограмма НЕ переподписывает IPA"},
        InstallTextCase{"Provisioning profile EXPIRED", "iPhone отклонил установку: проблема с provisioning-профилем"},
        InstallTextCase{"DeveloperModeNotEnabled", "iPhone отклонил установку: не включён Режим разработчика.\n"},
        InstallTextCase{"MaximumFreeAppsExceeded", "iPhone отклонил установку: достигнут лимит бесплатного Apple ID"},
        InstallTextCase{"DiskFull", "iPhone отказал в установке.\nЧастые причины:"},
        // Matching two rows: the first one wins.
        InstallTextCase{"signature of an expired profile", "iPhone отклонил установку: подпись IPA"}),
    [](const auto& info) { return "row" + std::to_string(info.index + 1); });

// ---- cleaning ------------------------------------------------------------------

TEST(CleanText, RemovesControlsTrimsAndCutsByCharacters) {
    EXPECT_EQ(device::_clean_text(QString("\tМой\niPhone\x7f "), "?"), "Мой iPhone");
    EXPECT_EQ(device::_clean_text(QString("Failed\r\n\tverify code signature")), "Failed verify code signature");
    // Direction overrides and zero-width characters vanish; C1 controls and separators become spaces.
    EXPECT_EQ(device::_clean_text(QString::fromUtf8("gnp.\u202Eexe.app")), "gnp.exe.app");
    EXPECT_EQ(device::_clean_text(QString::fromUtf8("a\u200Bb\u2066c\uFEFFd\u200Fe\u2060f")), "abcdef");
    EXPECT_EQ(device::_clean_text(QString::fromUtf8("a\u0085b\u2028c\u2029d")), "a b c d");
    EXPECT_EQ(device::_clean_text(QString(" \x01\x02 "), "fallback"), "fallback");
    EXPECT_EQ(device::_clean_text(QString(200, QChar(u'я')), "", 128), QString(128, QChar(u'я')));
    // A character outside the BMP counts once and is never split.
    const auto emoji = QString::fromUtf8("\xF0\x9F\x93\xB1");
    EXPECT_EQ(device::_clean_text(emoji + emoji + emoji, "", 2), emoji + emoji);
    EXPECT_EQ(device::_clean_text(Value(), "fb"), "fb");
    EXPECT_EQ(device::_clean_text(Value(std::int64_t{17})), "17");
    EXPECT_EQ(device::_clean_text(Value(Dict{{"a", 1}}), "fb"), "fb");
}

// ---- discovery and identity ---------------------------------------------------

TEST_F(DeviceTest, ListsUsbPhonesWithCleanedNamesWithoutPairing) {
    auto& a = add_phone("UDID-A");
    a.preflight = Dict{{"DeviceName", std::string("Мой\tiPhone\x7f") + std::string(200, 'x')}};
    auto& net = add_phone("UDID-NET");
    net.connection_type = "Network";
    auto& b = add_phone("UDID-B");
    b.unpaired_open_failure = BackendError(FailureKind::NotPaired, "InvalidHostID");
    auto& c = add_phone("UDID-C");
    c.display_name = "Display name";
    for (const char* bad : {"UDID<b>", "../../x", "UDID D", "", "ÜDID"}) add_phone(bad);
    add_phone(std::string(65, 'A'));
    add_phone("UDID-A");  // listed again, as usbmuxd may: still one row

    const auto found = phones->list_devices();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].udid, "UDID-A");
    EXPECT_EQ(found[0].name, "Мой iPhone " + QString(117, 'x'));
    EXPECT_EQ(found[1], (device::DeviceInfo{"UDID-B", std::nullopt}));
    EXPECT_EQ(found[2].name, "Display name");
    for (const auto& timeout : fake->record.pair_timeouts) EXPECT_FALSE(timeout) << "no pairing while listing";
    EXPECT_EQ(fake->record.lockdowns_opened, fake->record.lockdowns_closed);
}

TEST_F(DeviceTest, ServiceCheckAndListFailures) {
    EXPECT_TRUE(phones->apple_service_available());
    fake->list_failure = BackendError(FailureKind::Other, "protocol error");
    EXPECT_TRUE(phones->apple_service_available());
    fake->list_failure = BackendError(FailureKind::UsbmuxUnreachable, "connection refused");
    EXPECT_FALSE(phones->apple_service_available());
    // In the host's words, from what this system shows of its service.
    EXPECT_EQ(message_of([this] { phones->list_devices(); }),
              service_check::advice(service_check::diagnose(platform::host(), *system_look::host())).toStdString());
    try {
        phones->list_devices();
    } catch (...) {
        EXPECT_TRUE(device::service_unreachable(std::current_exception()));  // through the translated error
    }
    fake->list_failure = BackendError(FailureKind::Other, "protocol error");
    try {
        phones->list_devices();
    } catch (...) {
        EXPECT_FALSE(device::service_unreachable(std::current_exception()));
    }
}

TEST_F(DeviceTest, DetailsWithMissingPartsAndUnknownModels) {
    add_phone("P1").preflight = Dict{{"ProductType", "iPhone16,2"}, {"ProductVersion", "18.1"}};
    add_phone("P2").preflight = Dict{{"ProductVersion", "17.0"}};
    auto& p3 = add_phone("P3");  // nothing read while opening: asks the default domain
    p3.values[{"", ""}] = Dict{{"ProductType", "iPhone99,9"}};
    add_phone("P4").preflight = Dict{{"ProductType", "iPhone17,1"}, {"ProductVersion", std::string(40, '1')}};

    auto details = [this](const char* udid) {
        device::DeviceConnection c(phones, udid);
        return device::get_device_details(c);
    };
    EXPECT_EQ(details("P1"), std::make_pair(QString("iPhone 15 Pro Max"), QString("18.1")));
    EXPECT_EQ(details("P2"), std::make_pair(QString("?"), QString("17.0")));
    // A model newer than the table: its family, with its own type beside it.
    EXPECT_EQ(details("P3"), std::make_pair(QString("iPhone (iPhone99,9)"), QString("?")));
    EXPECT_EQ(details("P4").second, QString(32, '1'));
    EXPECT_EQ(phones->model_name("iPad99,1"), "iPad (iPad99,1)");
    EXPECT_EQ(phones->model_name("Watch7,1"), "Watch7,1");
    EXPECT_EQ(phones->model_name("iPad"), "iPad");
}

Value nested_email(int maps) {
    Value v = "owner@example.com";
    for (int i = 0; i < maps; ++i) v = Dict{{"level", v}};
    return v;
}

TEST(AppleIdEmailSearch, DepthLimitAndShapes) {
    EXPECT_EQ(device::_find_apple_id_email(nested_email(16)), "owner@example.com");
    EXPECT_FALSE(device::_find_apple_id_email(nested_email(17)));
    for (const char* bad : {"a@@b.c", "a@b@c", "@a.b", "a.b@", "a b@c.d", "no-at-sign", "a@b\x01.c"})
        EXPECT_FALSE(device::_find_apple_id_email(Value(bad))) << bad;
    EXPECT_EQ(device::_find_apple_id_email(Value("  me@icloud.com \n")), "me@icloud.com");
    EXPECT_FALSE(device::_find_apple_id_email(Value(std::string(250, 'a') + "@b.cd")));
    // Hinted keys are searched first, then every entry in order.
    Value answer = Dict{{"Other", "first@wrong.com"}, {"StoreAccount", Array{Value(1), "right@store.com"}}};
    EXPECT_EQ(device::_find_apple_id_email(answer), "right@store.com");
    EXPECT_EQ(device::_find_apple_id_email(Dict{{"x", Bytes{"a@b.c"}}, {"y", "c@d.e"}}), "c@d.e");
}

TEST_F(DeviceTest, AppleIdEmailFromDomainsAndKeysNeverThrows) {
    auto& p = add_phone("P");
    p.failing_values.insert({"com.apple.mobile.iTunes", ""});
    p.values[{"com.apple.mobile.iTunes", "AppleID"}] = "buyer@example.com";
    p.values[{"com.apple.mobile.iTunes.store", ""}] = Dict{{"AccountName", "later@example.com"}};
    device::DeviceConnection c(phones, "P");
    EXPECT_EQ(device::get_apple_id_email(c), "buyer@example.com");
    c.close();
    EXPECT_FALSE(device::get_apple_id_email(c));
}

// ---- the connection -----------------------------------------------------------

TEST_F(DeviceTest, OperationsRunOnOneWorkerAndCloseIsIdempotent) {
    add_phone("P");
    device::DeviceConnection c(phones, "P");
    std::thread::id worker = c._run([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(c._run([] { return std::this_thread::get_id(); }), worker);
    c.close();
    c.close();
    EXPECT_EQ(fake->record.lockdowns_closed, 1);
    EXPECT_EQ(message_of([&] { c._run([] { return 1; }); }), "Соединение с iPhone уже закрыто.");
    EXPECT_EQ(message_of([&] { device::list_user_apps(c); }), "Соединение с iPhone уже закрыто.");
}

TEST_F(DeviceTest, FailedOpeningIsTranslatedAndPairsWithTheTimeout) {
    add_phone("P").open_failure = BackendError(FailureKind::UserDeniedPairing, "UserDeniedPairing");
    EXPECT_EQ(message_of([this] { phones->connect("P", 2.5); }).rfind("На iPhone нажали «Не доверять».", 0), 0u);
    EXPECT_EQ(fake->record.pair_timeouts.back(), 2.5);
    EXPECT_EQ(message_of([this] { phones->connect("MISSING"); }),
              "iPhone не найден. Подключите его USB-кабелем и попробуйте снова.");
}

TEST_F(DeviceTest, ScopedUseClosesAlsoOnError) {
    add_phone("P");
    try {
        auto c = phones->connect("P");
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fake->record.lockdowns_closed, 1);
}

TEST_F(DeviceTest, CloseGivesUpOnAStuckWorkerAfterFiveSeconds) {
    auto& p = add_phone("P");
    std::promise<void> release;
    auto released = release.get_future().share();
    device::DeviceConnection* connection = nullptr;
    // Leaves work on the worker that outlasts the stop request.
    p.on_lockdown_close = [&] { connection->_submit([released] { released.wait(); }); };
    device::DeviceConnection c(phones, "P");
    connection = &c;
    const auto start = std::chrono::steady_clock::now();
    c.close();
    const auto waited = std::chrono::steady_clock::now() - start;
    release.set_value();
    EXPECT_GE(waited, device::CLOSE_WAIT);
    EXPECT_TRUE(c.closed());
}

TEST_F(DeviceTest, TwoConnectionsAtOnceOnDifferentThreads) {
    auto& a = add_phone("A");
    a.browse = [](const auto&) { return Value(Dict{{"com.a", Dict{{"CFBundleName", "Alpha"}}}}); };
    auto& b = add_phone("B");
    b.browse = [](const auto&) { return Value(Dict{{"com.b", Dict{{"CFBundleName", "Beta"}}}}); };
    auto list = [this](const char* udid) {
        device::DeviceConnection c(phones, udid);
        return device::list_user_apps(c);
    };
    auto first = std::async(std::launch::async, list, "A");
    auto second = std::async(std::launch::async, list, "B");
    EXPECT_EQ(first.get().at(0).name, "Alpha");
    EXPECT_EQ(second.get().at(0).name, "Beta");
}

// ---- install ----------------------------------------------------------------------

class InstallTest : public DeviceTest {
protected:
    test_support::TempDir tmp;
    std::filesystem::path package = tmp / "Demo.ipa";
    FakePhone* phone = nullptr;
    void SetUp() override {
        DeviceTest::SetUp();
        fakes::write_zip(package, fakes::minimal_app());
        phone = &add_phone("P");
    }
};

TEST_F(InstallTest, ProgressIsTruncatedClampedAndReportedOnTheWorker) {
    phone->install_reports = {Value(45.7), Value("12"), Value("x"), Value(130), Value(-5), Value(Dict{})};
    std::vector<int> seen;
    std::set<std::thread::id> report_threads;
    device::DeviceConnection c(phones, "P");
    const auto worker = c._run([] { return std::this_thread::get_id(); });
    device::install_ipa(c, package, [&](int percent) {
        seen.push_back(percent);
        report_threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(seen, (std::vector<int>{45, 12, 100, 0}));
    EXPECT_EQ(report_threads, std::set<std::thread::id>{worker});
    EXPECT_EQ(fake->record.installed_paths, std::vector<std::string>{package.string()});
    EXPECT_EQ(fake->record.proxies_closed, 1);
}

TEST_F(InstallTest, RefusedPackageContactsNothing) {
    test_support::write_file(tmp / "Broken.ipa", "text");
    device::DeviceConnection c(phones, "P");
    EXPECT_EQ(message_of([&] { device::install_ipa(c, tmp / "Broken.ipa"); }),
              "IPA повреждён: это не корректный ZIP-архив.");
    EXPECT_EQ(fake->record.proxies_created, 0);
    EXPECT_TRUE(fake->record.installed_paths.empty());
}

TEST_F(InstallTest, PhoneRefusalIsDescribedAndTheServiceClosed) {
    phone->install_failure = BackendError(FailureKind::InstallFailed, "ApplicationVerificationFailed: no signature");
    device::DeviceConnection c(phones, "P");
    EXPECT_EQ(message_of([&] { device::install_ipa(c, package); }),
              device::_describe_install_error("ApplicationVerificationFailed: no signature").toStdString());
    EXPECT_EQ(fake->record.proxies_closed, 1);
}

// ---- lists ------------------------------------------------------------------------

Dict app(const char* name, const char* version = nullptr) {
    Dict d;
    if (name) d.push_back({"CFBundleName", name});
    if (version) d.push_back({"CFBundleShortVersionString", version});
    return d;
}

TEST_F(DeviceTest, InstalledListRowsFallbacksAndOrder) {
    // Both phones first: a connection keeps a reference to its phone.
    const std::string long_bundle = "com." + std::string(296, 'n');
    add_phone("Q").browse = [&](const auto&) { return Value(Dict{{long_bundle, Dict{}}}); };
    add_phone("P").browse = [](const auto&) {
        return Value(Dict{{"com.beta", app("beta", "1.0")},
                          {"com.Alpha", app("Alpha")},
                          {"com.alpha", Dict{{"CFBundleDisplayName", ""}, {"CFBundleName", "alpha"}, {"CFBundleVersion", "7"}}},
                          {"com.noname", Dict{}},
                          {"\x01\x02", app("Ghost")},
                          {"com.broken", "not a map"}});
    };
    device::DeviceConnection c(phones, "P");
    const auto rows = device::list_user_apps(c);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (device::AppRow{"Alpha", "com.Alpha", "—"}));
    EXPECT_EQ(rows[1], (device::AppRow{"alpha", "com.alpha", "7"}));
    EXPECT_EQ(rows[2], (device::AppRow{"beta", "com.beta", "1.0"}));
    EXPECT_EQ(rows[3], (device::AppRow{"com.noname", "com.noname", "—"}));
    EXPECT_EQ(rows[4], (device::AppRow{"Ghost", "неизвестный.bundle", "—"}));
    ASSERT_EQ(fake->record.browses.size(), 1u);
    EXPECT_EQ(fake->record.browses[0].application_type, "User");
    EXPECT_FALSE(fake->record.browses[0].show_placeholders);
    // Only what a row is made of: a real entry is some 5 KB of what no row shows.
    EXPECT_EQ(fake->record.browses[0].return_attributes,
              (std::vector<std::string>{"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName",
                                        "CFBundleShortVersionString", "CFBundleVersion"}));
    device::DeviceConnection q(phones, "Q");
    const auto nameless = device::list_user_apps(q).at(0);
    EXPECT_EQ(nameless.name, QString::fromStdString(long_bundle.substr(0, 160)));
    EXPECT_EQ(nameless.bundle_id, QString::fromStdString(long_bundle.substr(0, 255)));
}

Value many_apps(std::size_t count) {
    Dict d;
    d.reserve(count);
    for (std::size_t i = 0; i < count; ++i) d.push_back({"com.app" + std::to_string(i), Dict{}});
    return d;
}

TEST_F(DeviceTest, ListLimitsAndWrongShapes) {
    std::size_t count = device::MAX_APP_RECORDS;
    Value shape;
    add_phone("P").browse = [&](const auto&) { return shape.is_absent() ? many_apps(count) : shape; };
    device::DeviceConnection c(phones, "P");
    EXPECT_EQ(device::list_user_apps(c).size(), 20000u);
    EXPECT_EQ(device::list_cloud_apps(c).size(), 0u);  // every entry is in both answers
    count = device::MAX_APP_RECORDS + 1;
    EXPECT_EQ(message_of([&] { device::list_user_apps(c); }), "iPhone вернул слишком большой список приложений.");
    EXPECT_EQ(message_of([&] { device::list_cloud_apps(c); }),
              "iPhone вернул слишком большой список облачных приложений.");
    shape = Array{};
    EXPECT_EQ(message_of([&] { device::list_user_apps(c); }), "iPhone вернул некорректный список приложений.");
    EXPECT_EQ(message_of([&] { device::list_cloud_apps(c); }),
              "iPhone вернул некорректный список облачных приложений.");
    EXPECT_EQ(fake->record.proxies_created, fake->record.proxies_closed);
}

TEST_F(DeviceTest, CloudRecordsFollowTheKeepRule) {
    add_phone("P").browse = [](const device_backend::BrowseOptions& o) {
        Dict regular{{"com.installed", app("Installed", "1")}, {"com.demoted", Dict{{"IsDemotedApp", true}}}};
        if (!o.show_placeholders) return Value(regular);
        Dict full = regular;
        full.push_back({"com.placeholder", Dict{{"CFBundleName", "Holder"}, {"IsPlaceholder", true}}});
        full.push_back({"com.only.full", app("Only in full")});
        return Value(full);
    };
    device::DeviceConnection c(phones, "P");
    const auto rows = device::list_cloud_apps(c);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (device::AppRow{"com.demoted", "com.demoted", ""}));
    EXPECT_EQ(rows[1], (device::AppRow{"Holder", "com.placeholder", ""}));
    EXPECT_EQ(rows[2], (device::AppRow{"Only in full", "com.only.full", ""}));
    ASSERT_EQ(fake->record.browses.size(), 2u);
    EXPECT_TRUE(fake->record.browses[0].show_placeholders);
    EXPECT_FALSE(fake->record.browses[1].show_placeholders);
    for (const auto& b : fake->record.browses) EXPECT_EQ(b.application_type, "Any");
}

TEST_F(DeviceTest, AppStoreNumbersFromIdentifiersAndMetadata) {
    fake->property_lists["binary-plist-bytes"] = Dict{{"item-id", std::int64_t{555}}};
    add_phone("P").browse = [](const auto&) {
        return Value(Dict{
            {"com.zero", Dict{{"StoreItemIdentifier", 0}}},
            {"com.huge", Dict{{"StoreItemIdentifier", std::int64_t{10000000000}}}},
            {"com.max", Dict{{"StoreItemIdentifier", std::int64_t{9999999999}}}},
            {"com.text", Dict{{"StoreItemIdentifier", " 42 "}}},
            {"com.dict", Dict{{"iTunesMetadata", Dict{{"itemId", ""}, {"item-id", "77"}}}}},
            {"com.binary", Dict{{"iTunesMetadata", Bytes{"binary-plist-bytes"}}}},
            {"com.garbage", Dict{{"iTunesMetadata", Bytes{"???"}}}},
            {"com.notnumber", Dict{{"StoreItemIdentifier", "12a"}}},
            {"com.text", Dict{{"StoreItemIdentifier", 43}}},  // a later duplicate replaces the earlier
            {"com.real", Dict{{"StoreItemIdentifier", 124.0}}},
            {"com.fraction", Dict{{"StoreItemIdentifier", 124.5}}},
            {"com.real.meta", Dict{{"iTunesMetadata", Dict{{"itemId", 88.0}}}}},
            {"com.real.huge", Dict{{"StoreItemIdentifier", 1e19}}},
        });
    };
    device::DeviceConnection c(phones, "P");
    const auto ids = device::app_store_ids(c);
    const std::map<QString, std::int64_t> expected{
        {"com.max", 9999999999}, {"com.text", 43}, {"com.dict", 77}, {"com.binary", 555}, {"com.real", 124},
        {"com.real.meta", 88}};
    EXPECT_EQ(ids, expected);
    const auto& options = fake->record.browses.at(0);
    EXPECT_EQ(options.return_attributes,
              (std::vector<std::string>{"CFBundleIdentifier", "iTunesMetadata", "StoreItemIdentifier"}));
}

TEST_F(DeviceTest, AppStoreNumbersRequestTheLibraryCannotFormGivesEmptyMap) {
    add_phone("P").browse = [](const auto&) -> Value {
        throw BackendError(FailureKind::InvalidArgument, "bad options");
    };
    device::DeviceConnection c(phones, "P");
    EXPECT_TRUE(device::app_store_ids(c).empty());
    EXPECT_EQ(fake->record.proxies_closed, 1);
}

TEST_F(DeviceTest, UninstallPassesTheBundleAndTranslatesFailures) {
    auto& p = add_phone("P");
    device::DeviceConnection c(phones, "P");
    device::uninstall_app(c, "com.example.App");
    EXPECT_EQ(fake->record.uninstalled, std::vector<std::string>{"com.example.App"});
    p.uninstall_failure = BackendError(FailureKind::Other, "APIInternalError");
    EXPECT_EQ(message_of([&] { device::uninstall_app(c, "x"); }), "Ошибка устройства: APIInternalError");
    p.uninstall_failure = BackendError(FailureKind::InstallFailed, "AppRemovalDenied: not allowed\nby policy");
    EXPECT_EQ(message_of([&] { device::uninstall_app(c, "x"); }), "iPhone отказал в удалении приложения.");
    EXPECT_EQ(details_from([&] { device::uninstall_app(c, "x"); }),
              "Ответ устройства: AppRemovalDenied: not allowed by policy");
    EXPECT_EQ(fake->record.proxies_created, 4);  // one per removal asked for, each closed
    EXPECT_EQ(fake->record.proxies_closed, 4);
}

}  // namespace
