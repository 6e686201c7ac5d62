// The real device plug-in, through module device, against the simulated
// iPhone; and Debian's own tools against the same simulator.
#if defined(_WIN32)
#include <gtest/gtest.h>

// The simulated iPhone is a Linux program that these tests start and talk to
// over a UNIX socket; on Windows the installed program reaches it over TCP in
// the end-to-end road of the Windows test script instead.
TEST(SimDeviceOnWindows, SkippedBecauseTheSimulatedIPhoneRunsOnLinuxOnly) {
    GTEST_SKIP() << "the simulated iPhone runs on Linux only; scripts/windows-test reaches it over TCP";
}
#else
#include "sim_device_fixture.h"

namespace {

using namespace sim_fixture;
using window_find::child;

TEST_F(SimDeviceTest, DiscoveryListsUsbPhonesWithNamesWithoutPairing) {
    start({phone("UDID-PAIRED"), phone("UDID-NEW", {{"paired", false}, {"name", "Новый\tтелефон"}}),
           phone("UDID-WIFI", {{"connection", "Network"}})});
    const auto found = phones()->list_devices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].udid, "UDID-PAIRED");
    EXPECT_EQ(found[0].name, "Тестовый iPhone");
    EXPECT_EQ(found[1].udid, "UDID-NEW");
    EXPECT_EQ(found[1].name, "Новый телефон");
    EXPECT_TRUE(phones()->apple_service_available());
}

// With Wi-Fi sync on, usbmuxd lists a phone once per connection in the
// order they attached, Wi-Fi first here, and that phone's Wi-Fi cannot be
// reached: everything goes over the cable. A phone on Wi-Fi only is no
// USB phone: not listed, and not found by its UDID.
TEST_F(SimDeviceTest, APhoneOnCableAndWifiIsOneRowReachedByTheCable) {
    json apps = json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}});
    start({phone("UDID-BOTH", {{"connection", {"Network", "USB"}}, {"apps", apps}}),
           phone("UDID-AIR", {{"connection", "Network"}})});
    const auto found = phones()->list_devices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].udid, "UDID-BOTH");
    EXPECT_EQ(found[0].name, "Тестовый iPhone");
    auto c = phones()->connect("UDID-BOTH");
    EXPECT_EQ(device::get_device_details(*c).second, "18.1");
    ASSERT_EQ(device::list_user_apps(*c).size(), 1u);
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    device::install_ipa(*c, package);
    EXPECT_EQ(device::list_user_apps(*c).size(), 2u);
    EXPECT_EQ(error_of([] { phones()->connect("UDID-AIR"); }),
              "iPhone не найден. Подключите его USB-кабелем и попробуйте снова.");
}

struct TrustCase {
    const char* label;
    json extra;
    double pair_timeout;
    const char* expected_start;  // "" when the connection opens
};

class Trust : public SimDeviceTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(Trust, AnswerOfThePhone) {
    const auto& c = GetParam();
    json extra = c.extra;
    extra["paired"] = false;
    start({phone("UDID-T", extra)});
    const auto message = error_of([&] { phones()->connect("UDID-T", c.pair_timeout); });
    if (std::string(c.expected_start).empty()) {
        EXPECT_EQ(message, "<no error>");
        // The pairing is kept: the next connection needs no question.
        EXPECT_EQ(error_of([] { phones()->connect("UDID-T", 0.5); }), "<no error>");
    } else {
        EXPECT_EQ(message.rfind(c.expected_start, 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Trust,
    ::testing::Values(
        TrustCase{"accepted", {{"trust", "accept"}}, 5, ""},
        TrustCase{"declined", {{"trust", "deny"}}, 5, "На iPhone нажали «Не доверять»."},
        TrustCase{"pending_then_accepted", {{"trust", "pending"}, {"pending_seconds", 1.5}}, 10, ""},
        TrustCase{"pending_until_timeout", {{"trust", "pending_forever"}}, 1.5, "iPhone не дождался подтверждения доверия."},
        TrustCase{"locked", {{"passcode_locked", true}}, 5, "iPhone заблокирован паролем."},
        TrustCase{"unknown_host", {{"trust", "invalid_host"}}, 5, "Компьютер не сопряжён с iPhone."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SimDeviceTest, MissingPhoneAndMissingService) {
    start({phone("UDID-A")});
    EXPECT_EQ(error_of([] { phones()->connect("NOPE"); }), "iPhone не найден. Подключите его USB-кабелем и попробуйте снова.");
    sim.reset();
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + (tmp / "gone.sock").string()).c_str(), 1);
    EXPECT_FALSE(phones()->apple_service_available());
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

TEST_F(SimDeviceTest, DetailsAndAppleIdEmail) {
    start({phone("UDID-A", {{"domains", {{"com.apple.mobile.iTunes.store", {{"AppleID", "buyer@icloud.com"}}}}}})});
    auto c = phones()->connect("UDID-A");
    EXPECT_EQ(device::get_device_details(*c), std::make_pair(QString("iPhone 15 Pro"), QString("18.1")));
    EXPECT_EQ(device::get_apple_id_email(*c), "buyer@icloud.com");
}

// A session runs over TLS as on a real phone, with the certificates of the
// pair record, whether the computer paired just now or long ago; a phone
// told to answer without TLS still works.
TEST_F(SimDeviceTest, SessionsRunOverTlsWithThePairRecordsCertificates) {
    start({phone("UDID-OLD"), phone("UDID-NEW", {{"paired", false}}), phone("UDID-PLAIN", {{"session_tls", false}})});
    for (const char* udid : {"UDID-OLD", "UDID-NEW", "UDID-PLAIN"}) {
        auto c = phones()->connect(udid);
        EXPECT_EQ(device::get_device_details(*c).second, "18.1") << udid;
    }
    const std::string log = test_support::read_file(sim->requests_log());
    EXPECT_NE(log.find("lockdown UDID-OLD TLS TLSv1."), std::string::npos) << log;
    EXPECT_NE(log.find("lockdown UDID-NEW Pair"), std::string::npos) << log;
    EXPECT_NE(log.find("lockdown UDID-NEW TLS TLSv1."), std::string::npos) << log;
    EXPECT_EQ(log.find("lockdown UDID-PLAIN TLS"), std::string::npos) << log;
    EXPECT_EQ(log.find("TLS failed"), std::string::npos) << log;
}

// ---- the streaming install service, spoken directly ------------------------------

// One connection to a service port of the first simulated phone, as usbmuxd gives it.
class ServicePort {
public:
    ServicePort(const std::string& socket_path, uint16_t port) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        const std::string connect = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MessageType</key>"
                                    "<string>Connect</string><key>DeviceID</key><integer>1</integer><key>PortNumber</key>"
                                    "<integer>" + std::to_string(htons(port)) + "</integer></dict></plist>";
        const uint32_t header[4] = {static_cast<uint32_t>(16 + connect.size()), 1, 8, 1};
        send(std::string(reinterpret_cast<const char*>(header), sizeof header) + connect);
        uint32_t reply_header[4];
        read(reply_header, sizeof reply_header);
        std::string reply(reply_header[0] - 16, '\0');
        read(reply.data(), reply.size());
        if (reply.find("<integer>0</integer>") == std::string::npos) throw std::runtime_error("refused: " + reply);
    }
    ~ServicePort() { ::close(fd_); }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    void send_framed(const std::string& xml) {
        const uint32_t length = htonl(static_cast<uint32_t>(xml.size()));
        send(std::string(reinterpret_cast<const char*>(&length), 4) + xml);
    }
    // The next framed property list, as XML text; empty when the phone has closed.
    std::string read_framed() {
        uint32_t length = 0;
        if (!read(&length, 4)) return {};
        std::string bytes(ntohl(length), '\0');
        if (!read(bytes.data(), bytes.size())) return {};
        plist_t node = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
        char* xml = nullptr;
        uint32_t xml_length = 0;
        plist_to_xml(node, &xml, &xml_length);
        std::string out(xml, xml_length);
        std::free(xml);
        plist_free(node);
        return out;
    }

private:
    bool read(void* out, std::size_t size) {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t got = ::recv(fd_, p, size, 0);
            if (got <= 0) return false;
            p += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

// A local ZIP entry as the streaming service takes it: stored, sizes up front.
std::string stream_entry(const std::string& name, const std::string& data, uint16_t method = 0) {
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); };
    // The phone takes the sizes; the checksum is left out as the stream's own check.
    return le32(0x04034b50) + le16(20) + le16(0) + le16(method) + le32(0) + le32(0) + le32(uint32_t(data.size())) +
           le32(uint32_t(data.size())) + le16(uint16_t(name.size())) + le16(0) + name + data;
}

const char* const STREAM_HEADER =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>InstallTransferredDirectory</key><integer>1</integer>"
    "<key>MediaSubdir</key><string>PublicStaging/Streamed.ipa</string><key>UserInitiatedTransfer</key><integer>0</integer>"
    "</dict></plist>";

struct StreamCase {
    const char* label;
    json phone_extra;
    std::string payload_name;  // the app's executable entry
    uint16_t method;
    const char* expected_error;  // "" when the app is installed
};

class StreamingInstall : public SimDeviceTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamingInstall, TheStreamedPackageIsInstalledOrRefusedAsByTheProxy) {
    const auto& c = GetParam();
    start({phone("UDID-A", c.phone_extra)});
    const std::string info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>com.streamed.app</string><key>CFBundleName</key><string>Streamed</string></dict></plist>";
    {
        ServicePort port(sim->address().substr(5), 49202);
        port.send_framed(STREAM_HEADER);
        port.send(stream_entry("META-INF/", "") + stream_entry("META-INF/com.apple.ZipMetadata.plist", "<plist/>") +
                  stream_entry("Payload/Streamed.app/Info.plist", info) +
                  stream_entry(c.payload_name, std::string(70000, 'x'), c.method) + std::string("PK\x01\x02", 4));
        std::vector<std::string> replies;
        for (std::string reply; !(reply = port.read_framed()).empty();) {
            replies.push_back(reply);
            if (reply.find("DataComplete") != std::string::npos || reply.find("<key>Error</key>") != std::string::npos) break;
        }
        ASSERT_FALSE(replies.empty());
        if (*c.expected_error) {
            EXPECT_NE(replies.back().find(c.expected_error), std::string::npos) << replies.back();
        } else {
            EXPECT_NE(replies.front().find("<key>PercentComplete</key>"), std::string::npos) << replies.front();
            EXPECT_NE(replies.back().find("DataComplete"), std::string::npos);
        }
    }
    auto connection = phones()->connect("UDID-A");
    const auto apps = device::list_user_apps(*connection);
    EXPECT_EQ(apps.size(), *c.expected_error ? 0u : 1u);
    // Nothing the stream named lands outside the phone's staging folder.
    EXPECT_FALSE(std::filesystem::exists(sim->staging() / "UDID-A" / "PublicStaging" / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingInstall,
    ::testing::Values(StreamCase{"installed", json::object(), "Payload/Streamed.app/Streamed", 0, ""},
                      StreamCase{"compressed_entry", json::object(), "Payload/Streamed.app/Streamed", 8,
                                 "PackageExtractionFailed"},
                      StreamCase{"escaping_name", json::object(), "Payload/../../escaped", 0, "PackageExtractionFailed"},
                      StreamCase{"phone_refuses",
                                 {{"install", {{"step_delay_ms", 1},
                                               {"refuse", {{"error", "ApplicationVerificationFailed"},
                                                            {"description", "not signed"}}}}}},
                                 "Payload/Streamed.app/Streamed", 0, "ApplicationVerificationFailed"}),
    [](const auto& info) { return std::string(info.param.label); });

json catalogue() {
    return {{{"bundle", "com.user.b"}, {"name", "beta"}, {"short_version", "2.0"}},
            {{"bundle", "com.user.a"}, {"name", "Alpha"}, {"store_item_id", 111}},
            {{"bundle", "com.apple.system"}, {"name", "System"}, {"type", "System"}},
            {{"bundle", "com.cloud.holder"}, {"name", "Holder"}, {"placeholder", true}, {"metadata", "dict"},
             {"metadata_item_id", 222}},
            {{"bundle", "com.cloud.demoted"}, {"name", "Demoted"}, {"demoted", true}, {"metadata", "binary"},
             {"metadata_key", "item-id"}, {"metadata_item_id", 333}},
            {{"bundle", "com.broken"}, {"malformed", true}}};
}

TEST_F(SimDeviceTest, BothListsAndStoreNumbers) {
    json apps = catalogue();
    // A number kept as a real, as some phones keep it.
    apps.push_back({{"bundle", "com.user.real"}, {"name", "Real"}, {"extra", {{"StoreItemIdentifier", 124.0}}}});
    start({phone("UDID-A", {{"apps", apps}})});
    auto c = phones()->connect("UDID-A");
    const auto user = device::list_user_apps(*c);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[0], (device::AppRow{"Alpha", "com.user.a", "—"}));
    EXPECT_EQ(user[1], (device::AppRow{"beta", "com.user.b", "2.0"}));
    const auto cloud = device::list_cloud_apps(*c);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].bundle_id, "com.cloud.demoted");
    EXPECT_EQ(cloud[1].bundle_id, "com.cloud.holder");
    const std::map<QString, std::int64_t> ids{
        {"com.user.a", 111}, {"com.cloud.holder", 222}, {"com.cloud.demoted", 333}, {"com.user.real", 124}};
    EXPECT_EQ(device::app_store_ids(*c), ids);
}

// Each Browse the phone answered, as the simulator's log tells it: apps and bytes.
std::vector<std::pair<std::size_t, std::size_t>> browse_answers(const std::filesystem::path& log) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::istringstream lines(test_support::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" Browse answered ");
        if (at == std::string::npos) continue;
        std::size_t apps = 0, bytes = 0;
        if (std::sscanf(line.c_str() + at, " Browse answered %zu apps in %zu bytes", &apps, &bytes) == 2)
            out.emplace_back(apps, bytes);
    }
    return out;
}

// A real phone's entry weighs some 5 KB; the lists ask only for the names,
// versions and flags they show, so a refresh of a phone with hundreds of
// apps costs a small part of that, and the rows stay the same.
TEST_F(SimDeviceTest, TheListsAskThePhoneOnlyForWhatTheyShow) {
    json apps = catalogue();
    apps.push_back({{"bundle", "com.user.c"}, {"name", "Gamma"}, {"display_name", "Гамма"}, {"version", "77"}});
    start({phone("UDID-A", {{"apps", apps}, {"generated_apps", 300}})});
    auto c = phones()->connect("UDID-A");
    const auto user = device::list_user_apps(*c);
    ASSERT_EQ(user.size(), 303u);
    EXPECT_EQ(user[0], (device::AppRow{"Alpha", "com.user.a", "—"}));
    EXPECT_NE(std::find(user.begin(), user.end(), device::AppRow{"Гамма", "com.user.c", "77"}), user.end());
    const auto cloud = device::list_cloud_apps(*c);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0], (device::AppRow{"Demoted", "com.cloud.demoted", ""}));
    const auto lists = browse_answers(sim->requests_log());
    ASSERT_EQ(lists.size(), 3u);
    for (const auto& [count, bytes] : lists) EXPECT_LT(bytes, count * 400 + 2000) << count << " apps, " << bytes;

    // What the same phone says when asked for everything, as the lists once did.
    const plist_value::Value everything = c->_run([&] {
        auto proxy = c->backend().installation_proxy(c->lockdown());
        device_backend::BrowseOptions options;
        options.application_type = "User";
        return proxy->browse(options);
    });
    ASSERT_TRUE(everything.dict());
    const auto full = browse_answers(sim->requests_log()).back();
    EXPECT_EQ(full.first, 304u);  // with the malformed entry the lists skip
    EXPECT_GT(full.second, full.first * 4000) << full.second;
}

// Threads' stacks still mapped, counted by their one-page guards: a thread
// neither joined nor detached keeps its stack for the rest of the run.
std::size_t thread_stacks_mapped() {
    const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode >> path;
        const auto dash = range.find('-');
        if (perms != "---p" || inode != "0" || !path.empty() || dash == std::string::npos) continue;
        const auto size = std::stoull(range.substr(dash + 1), nullptr, 16) - std::stoull(range.substr(0, dash), nullptr, 16);
        if (size == page) ++n;
    }
    return n;
}

// The installation service is spoken on the caller's thread: reading the
// lists leaves no thread behind, however often it is done.
TEST_F(SimDeviceTest, ReadingTheListsLeavesNoThreadBehind) {
    start({phone("UDID-A", {{"apps", catalogue()}})});
    auto c = phones()->connect("UDID-A");
    device::list_user_apps(*c);
    const auto before = thread_stacks_mapped();
    for (int i = 0; i < 30; ++i) {
        device::list_user_apps(*c);
        device::list_cloud_apps(*c);
    }
    // The C library keeps a few freed stacks for reuse; a thread left
    // behind by every read would be 60 more.
    EXPECT_LT(thread_stacks_mapped(), before + 8);
}

TEST_F(SimDeviceTest, TooManyAppsAreRefused) {
    start({phone("UDID-A", {{"generated_apps", 20001}})});
    auto c = phones()->connect("UDID-A");
    EXPECT_EQ(error_of([&] { device::list_user_apps(*c); }), "iPhone вернул слишком большой список приложений.");
}

TEST_F(SimDeviceTest, InstallWithProgressThenListAndRemove) {
    start({phone("UDID-A")});
    const auto package = tmp / "Game.ipa";
    fakes::write_app_package(package, "com.tarvisk.game", "Игра", "3.1", 3 << 20);
    auto c = phones()->connect("UDID-A");
    std::vector<int> seen;
    device::install_ipa(*c, package, [&](int percent) { seen.push_back(percent); });
    EXPECT_EQ(seen, (std::vector<int>{5, 15, 20, 20, 30, 30, 40, 50, 60, 70, 80, 90}));
    const auto apps = device::list_user_apps(*c);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0], (device::AppRow{"Игра", "com.tarvisk.game", "3.1"}));
    // The phone received exactly the package's bytes.
    QFile file(QString::fromStdString(package.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_EQ(test_support::read_file(sim->staging() / "UDID-A" / "installed.log"), sha + " com.tarvisk.game\n");
    device::uninstall_app(*c, "com.tarvisk.game");
    EXPECT_TRUE(device::list_user_apps(*c).empty());
}

struct RefusalCase {
    const char* error;
    const char* expected_start;
};

class InstallRefused : public SimDeviceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InstallRefused, GivesThePhonesReason) {
    start({phone("UDID-A", {{"install",
                             {{"step_delay_ms", 1},
                              {"refuse", {{"error", GetParam().error}, {"description", "refused by the phone"}}}}}})});
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    auto c = phones()->connect("UDID-A");
    const auto message = error_of([&] { device::install_ipa(*c, package); });
    EXPECT_EQ(message.rfind(GetParam().expected_start, 0), 0u) << message;
    EXPECT_EQ(message.find("refused by the phone"), std::string::npos) << message;
    EXPECT_EQ(details_from([&] { device::install_ipa(*c, package); }),
              std::string("Ответ устройства: ") + GetParam().error + ": refused by the phone");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InstallRefused,
    ::testing::Values(RefusalCase{"ApplicationVerificationFailed", "iPhone отклонил установку: подпись IPA"},
                      RefusalCase{"MismatchedApplicationIdentifierEntitlement",
                                  "iPhone отклонил установку: на нём уже есть это приложение"},
                      RefusalCase{"DiskFull", "iPhone отказал в установке."},
                      RefusalCase{"DeveloperModeNotEnabled", "iPhone отклонил установку: не включён Режим"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(SimDeviceTest, RemovalRefusalSpeaksOfRemovalWithThePhonesLines) {
    json apps = json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}});
    start({phone("UDID-A", {{"apps", apps},
                            {"uninstall",
                             {{"refuse", {{"error", "AppRemovalDenied"}, {"description", "Removal\nnot allowed"}}}}}})});
    auto c = phones()->connect("UDID-A");
    EXPECT_EQ(error_of([&] { device::uninstall_app(*c, "com.user.a"); }), "iPhone отказал в удалении приложения.");
    EXPECT_EQ(details_from([&] { device::uninstall_app(*c, "com.user.a"); }),
              "Ответ устройства: AppRemovalDenied: Removal not allowed");
    EXPECT_EQ(device::list_user_apps(*c).size(), 1u);
}

// "␀" in a scenario text reaches the computer as a real U+0000 inside a
// binary property list, as a hostile phone could send it. A text ends at
// its first U+0000 (the library's copies keep nothing after it).
TEST_F(SimDeviceTest, PhoneDetachedMidInstallEndsTheWait) {
    start({phone("UDID-A", {{"install", {{"step_delay_ms", 1}, {"detach_at_percent", 50}}}})});
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    auto c = phones()->connect("UDID-A");
    const auto started = std::chrono::steady_clock::now();
    const auto message = error_of([&] { device::install_ipa(*c, package); });
    EXPECT_EQ(message, "iPhone не найден. Подключите его USB-кабелем и попробуйте снова.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(phones()->list_devices().empty());
}

// Debian's ideviceinstaller speaks to the same simulator.
TEST_F(SimDeviceTest, ReferenceToolsWorkAgainstTheSimulator) {
    json apps = json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}});
    start({phone("UDID-A", {{"apps", apps}})});
    const auto package = tmp / "Ref.ipa";
    fakes::write_app_package(package, "com.reference.app", "Ref", "1.0");
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("ideviceinstaller", args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAll());
    };
    EXPECT_TRUE(run({"-i", QString::fromStdString(package.string())}).contains("Complete"));
    const auto listed = run({"-l"});
    EXPECT_TRUE(listed.contains("com.reference.app")) << listed.toStdString();
    EXPECT_TRUE(listed.contains("com.user.a"));
}

}  // namespace

#include <QMainWindow>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "fakes/scripted_dialogs.h"
#include "window_under_test.h"

namespace {

// The whole road through the window: find the phone, list its apps,
// install with progress, see the new app listed.
TEST_F(SimDeviceTest, WindowFindsListsAndInstalls) {
    start({phone("UDID-WINDOW-1", {{"apps", json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}})}})});
    const auto package = tmp / "Game.ipa";
    fakes::write_app_package(package, "com.tarvisk.game", "Игра", "3.1");
    test_window::WindowUnderTest shown;
    app::Options options;
    options.devices = phones();
    shown.build_app(options);
    const auto& dialogs = shown.dialogs;
    {
        auto& app = *shown.app;
        std::vector<QString> statuses;
        const auto following = app.work().activity().status_var.subscribe([&](const QString& s) { statuses.push_back(s); });
        auto rows = [&] {
            std::vector<QString> out;
            for (const auto& r : apps_table::model_of(child<QTreeView>(app, "tree"))->rows()) out.push_back(r.bundle_id);
            return out;
        };
        app.work().devices().refresh();
        ASSERT_TRUE(test_support::wait_until([&] { return !app.work().activity().busy() && !rows().empty(); }));
        EXPECT_EQ(app.work().devices().chosen_var.get(), "Тестовый iPhone — iPhone 15 Pro · iOS 18.1 · NDOW-1");
        EXPECT_EQ(rows(), std::vector<QString>{"com.user.a"});
        app.work().installs().type_path(QString::fromStdString(package.string()));
        app.work().installs().install();
        ASSERT_TRUE(test_support::wait_until(
            [&] { return app.work().activity().status_var.get().startsWith("Пользовательских приложений: 2"); }));
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Установка: 90%"), statuses.end());
        EXPECT_EQ(rows(), (std::vector<QString>{"com.user.a", "com.tarvisk.game"}));
        ASSERT_FALSE(dialogs->shown.empty());
        EXPECT_EQ(dialogs->shown.back().title, "Готово");
    }
}

}  // namespace


#include "fakes/https_server.h"
#include "fakes/standin_store.h"
#include "signed_in.h"

namespace {

// The whole library road: a withdrawn app whose number only the phone has
// on record is found there, downloaded by the stand-in App Store tool and
// installed through the real plug-in, then listed as installed.
TEST_F(SimDeviceTest, WithdrawnAppIsDownloadedAndInstalledFromTheLibrary) {
    json apps = json::array({{{"bundle", "com.notion.id"}, {"name", "Notion"}, {"demoted", true},
                              {"metadata", "binary"}, {"metadata_key", "item-id"}, {"metadata_item_id", 1232780281}}});
    start({phone("UDID-LIB", {{"apps", apps}})});
    fakes::HttpsServer lookup(tmp.path());
    lookup.routes().Get("/lookup", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"resultCount\":0,\"results\":[]}", "application/json");  // withdrawn: unknown
    });
    lookup.start();
    test_support::ScopedEnv home("HOME", (tmp / "home").string());
    std::filesystem::create_directories(tmp / "home");
    test_support::write_file(tmp / "store.json", json{{"accounts", json::array({{{"email", "anna@example.com"},
                                                                                  {"password", "pw"}}})},
                                                      {"catalogue", json::array({{{"bundle", "com.notion.id"},
                                                                                  {"id", 1232780281},
                                                                                  {"name", "Notion"},
                                                                                  {"on_sale", false}}})}}
                                                     .dump());
    test_support::ScopedEnv scenario("TARVISK_STANDIN_STORE", (tmp / "store.json").string());
    store::Config config = fakes::standin_config(tmp.path());
    config.lookup_base = lookup.base();
    config.http = std::make_shared<http::CurlClient>(lookup.ca_file().string());
    auto shop = std::make_shared<store::Store>(config);
    shop->login("anna@example.com", "pw");

    test_window::WindowUnderTest shown;
    app::Options options;
    options.store = shop;
    options.devices = phones();
    shown.build_app(options);
    const auto& dialogs = shown.dialogs;
    {
        auto& app = *shown.app;
        ASSERT_TRUE(test_support::sign_in_from_session(app.work().apple_id()));
        app.work().devices().refresh();
        ASSERT_TRUE(test_support::wait_until([&] { return !app.work().activity().busy() && !app.work().devices().cloud_apps_var.get().empty(); }));
        child<QTreeView>(app, "cloud_tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(app, "cloud_tree"))->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        child<QPushButton>(app, "cloud_install_btn")->click();
        ASSERT_TRUE(test_support::wait_until([&] { return !dialogs->shown.empty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(dialogs->shown[0].title, "Готово") << dialogs->shown[0].text.toStdString();
        ASSERT_TRUE(test_support::wait_until([&] {
            for (const auto& r : apps_table::model_of(child<QTreeView>(app, "tree"))->rows())
                if (r.bundle_id == "com.notion.id") return !app.work().activity().busy();
            return false;
        }));
        EXPECT_TRUE(std::filesystem::exists(config.data_dir / "downloads" / "com.notion.id.ipa"));
    }
}

}  // namespace
#endif
