// Reading a version's Info.plist from its package while the package comes,
// and the probe of one version through the stand-in App Store tool: ended
// once the Info.plist is read where the archive puts it early, fetched
// whole where it comes last.
#include "store/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/file_io.h"
#include "core/text_paths.h"
#include "ipa/os_version.h"
#include "fakes/standin_store.h"
#include "fakes/zip_builder.h"
#include "ipa/early_info_plist.h"
#include "ipa/package_identity.h"
#include "ipa/zip_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ipa_utils::EarlyScan;
using test_support::TempDir;

const std::string INFO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                         "<key>CFBundleIdentifier</key><string>com.example.early</string>"
                         "<key>CFBundleShortVersionString</key><string>7.19</string>"
                         "<key>MinimumOSVersion</key><string>15.0</string></dict></plist>";

std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A local header as a writer lays it down, with the fields a test wants.
std::string local_header(const std::string& name, std::uint16_t flags, std::uint16_t method, std::uint32_t crc,
                         std::uint32_t packed, std::uint32_t plain, const std::string& extra = {}) {
    std::string h(30, '\0');
    auto put16 = [&](std::size_t at, std::uint16_t v) { h[at] = char(v & 0xFF), h[at + 1] = char(v >> 8); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, std::uint16_t(v)), put16(at + 2, std::uint16_t(v >> 16)); };
    put32(0, 0x04034b50), put16(4, 20), put16(6, flags), put16(8, method), put32(14, crc), put32(18, packed),
        put32(22, plain), put16(26, std::uint16_t(name.size())), put16(28, std::uint16_t(extra.size()));
    return h + name + extra;
}


// Feeds the package to the reader as a download writes it: a file that
// grows by `step` bytes at a time, so nothing past what has come exists to
// be read. What it ended with and how much had come by then.
struct Scanned {
    EarlyScan scan;
    std::uint64_t available;  // what had come when it ended
    bool last;                // the Info.plist was the archive's last file
};

Scanned scan_growing(const fs::path& package, std::uint64_t step) {
    const std::string bytes = test_support::read_file(package);
    const fs::path growing = package.string() + ".tmp";
    std::ofstream out(growing, std::ios::binary);
    ipa_utils::EarlyInfoPlistReader reader;
    const int fd = file_io::open_regular_for_reading(growing);
    EarlyScan scan = EarlyScan::NeedMore;
    std::uint64_t available = 0;
    while (scan == EarlyScan::NeedMore && available < bytes.size()) {
        const auto more = std::min<std::uint64_t>(step, bytes.size() - available);
        out.write(bytes.data() + available, static_cast<std::streamsize>(more));
        out.flush();
        available += more;
        scan = reader.advance(fd, available);
    }
    file_io::close(fd);
    if (scan == EarlyScan::Found) {
        EXPECT_EQ(*reader.info_plist(), INFO);
    }
    return {scan, available, reader.found_last()};
}

struct EarlyCase {
    const char* what;
    std::function<void(const fs::path&)> write;
    EarlyScan expected;
    bool before_the_end;  // found while most of the package had not come
};

class EarlyInfoPlist : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyInfoPlist, ReadsOnlyWhatHasComeAndTrustsNoClaim) {
    TempDir tmp;
    const fs::path file = tmp / "package.ipa";
    GetParam().write(file);
    const auto [scan, available, last] = scan_growing(file, 4096);
    EXPECT_EQ(scan, GetParam().expected) << GetParam().what;
    if (GetParam().before_the_end) {
        EXPECT_LT(available, fs::file_size(file) / 4) << GetParam().what;
    }
    // Only an Info.plist with the central directory right after it counts as the last file.
    if (scan == EarlyScan::Found) {
        EXPECT_EQ(last, std::string(GetParam().what) == "last, after everything") << GetParam().what;
    }
}

const std::string FILLER = noise(1 << 20);

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyInfoPlist,
    ::testing::Values(
        EarlyCase{"stored, first",
                  [](const fs::path& f) { fakes::write_zip(f, {{"Payload/A.app/Info.plist", INFO}, {"Payload/A.app/Assets.car", FILLER}}); },
                  EarlyScan::Found, true},
        EarlyCase{"deflated, after a small file",
                  [](const fs::path& f) {
                      fakes::write_zip(f, {{"Payload/A.app/A", "exec"}, {"Payload/A.app/Info.plist", INFO, false, false, true},
                                           {"Payload/A.app/Assets.car", FILLER}});
                  },
                  EarlyScan::Found, true},
        EarlyCase{"last, after everything",
                  [](const fs::path& f) { fakes::write_zip(f, {{"Payload/A.app/Assets.car", FILLER}, {"Payload/A.app/Info.plist", INFO}}); },
                  EarlyScan::Found, false},
        EarlyCase{"only a nested Info.plist",
                  [](const fs::path& f) { fakes::write_zip(f, {{"Payload/A.app/Sub/Info.plist", INFO}, {"Payload/A.app/Assets.car", FILLER}}); },
                  EarlyScan::NotEarly, false},
        EarlyCase{"no archive at all", [](const fs::path& f) { test_support::write_file(f, noise(100000)); },
                  EarlyScan::NotEarly, false},
        EarlyCase{"sizes after the data",
                  [](const fs::path& f) {
                      test_support::write_file(f, local_header("Payload/A.app/A", 0x0008, 0, 0, 0, 0) + FILLER);
                  },
                  EarlyScan::NotEarly, false},
        EarlyCase{"an Info.plist claiming 5 MB",
                  [](const fs::path& f) {
                      const std::uint32_t claim = 5u << 20;
                      test_support::write_file(f, local_header("Payload/A.app/Info.plist", 0, 0, 0, claim, claim) + FILLER);
                  },
                  EarlyScan::NotEarly, false},
        EarlyCase{"a damaged Info.plist",
                  [](const fs::path& f) {
                      std::string bad = INFO;
                      bad[40] ^= 1;
                      test_support::write_file(f, local_header("Payload/A.app/Info.plist", 0, 0, zip_format::crc_of(INFO),
                                                                std::uint32_t(bad.size()), std::uint32_t(bad.size())) + bad + FILLER);
                  },
                  EarlyScan::NotEarly, false},
        EarlyCase{"a file claiming to skip past the end of any file",
                  [](const fs::path& f) {
                      std::string extra(4, '\0');
                      extra[0] = 1;
                      extra[2] = 16;
                      extra += std::string(8, '\xFF') + std::string(8, '\xFF');
                      test_support::write_file(f, local_header("Payload/A.app/A", 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, extra) + FILLER);
                  },
                  EarlyScan::NotEarly, false},
        EarlyCase{"ZIP64 sizes of the Info.plist",
                  [](const fs::path& f) {
                      std::string extra(4, '\0');
                      extra[0] = 1;
                      extra[2] = 16;
                      for (int i = 0; i < 2; ++i) {
                          std::string size(8, '\0');
                          for (int b = 0; b < 8; ++b) size[b] = char((INFO.size() >> (8 * b)) & 0xFF);
                          extra += size;
                      }
                      test_support::write_file(f, local_header("Payload/A.app/Info.plist", 0, 0, zip_format::crc_of(INFO), 0xFFFFFFFFu,
                                                                0xFFFFFFFFu, extra) + INFO + FILLER);
                  },
                  EarlyScan::Found, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- one version probed through the stand-in tool ----------------------------------

const json ACCOUNT = {{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}};

// Early: 2 MB at 1 MB/s, so an early end has two seconds' margin; late: small.
json app_laid_out(bool late) {
    return {{"bundle", "com.example.versions"}, {"id", 555}, {"name", "Versions"}, {"version", "3.0"},
            {"package_kb", late ? 256 : 2048}, {"bytes_per_second", 1 << 20}, {"info_plist_late", late},
            {"min_ios_steps", json::array({json::array({0, "12.0"}), json::array({2, "15.0"})})},
            {"versions", json::array({{{"id", "9001"}, {"display", "1.0"}, {"date", "2020-01-01T00:00:00Z"}},
                                      {{"id", "9002"}, {"display", "2.0"}, {"date", "2021-01-01T00:00:00Z"}},
                                      {{"id", "9003"}, {"display", "3.0"}, {"date", "2022-01-01T00:00:00Z"}},
                                      {{"id", "9004"}, {"display", "3.1"}, {"date", "2022-02-01T00:00:00Z"}, {"min_ios", ""}},
                                      {{"id", "9005"}, {"display", "3.2"}, {"date", "2022-03-01T00:00:00Z"}, {"min_ios", "latest"}}})}};
}

class ProbeTest : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::StandinWorld world{tmp.path()};
    std::unique_ptr<store::Store> store;

    void use(const json& app) {
        world.use({{"accounts", json::array({ACCOUNT})}, {"catalogue", json::array({app})}});
        store = std::make_unique<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
    }
    fs::path target(const char* name) const { return store->config().downloads_dir() / name; }
    // Nothing of the tool's is left: no partial file, no scratch file.
    std::vector<std::string> left_in_downloads() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store->config().downloads_dir())) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(ProbeTest, AnEarlyInfoPlistEndsTheDownloadThereAndLeavesNothing) {
    use(app_laid_out(false));
    const auto probe = store->probe_version(target("v.ipa"), 555, "9002", std::stop_source());
    EXPECT_EQ(probe.minimum_os, "12.0");
    EXPECT_EQ(probe.display_version, "2.0");
    EXPECT_FALSE(probe.package.has_value());
    EXPECT_GT(probe.fetched, 0u);
    EXPECT_LT(probe.fetched, 1024u * 1024u);  // of a package of more than 2 MB
    EXPECT_TRUE(left_in_downloads().empty());
}

TEST_F(ProbeTest, ALateInfoPlistIsReadFromTheWholePackageWhichIsKept) {
    use(app_laid_out(true));
    const auto probe = store->probe_version(target("v.ipa"), 555, "9003", std::stop_source());
    EXPECT_EQ(probe.minimum_os, "15.0");
    ASSERT_TRUE(probe.package.has_value());
    EXPECT_EQ(ipa_utils::minimum_os_version(text_paths::from_qstring(*probe.package)).value().text(), "15.0");
    EXPECT_EQ(probe.fetched, fs::file_size(target("v.ipa")));
    EXPECT_EQ(left_in_downloads(), std::vector<std::string>{"v.ipa"});
}

TEST_F(ProbeTest, PackagesWithoutAMinimumOrWithoutANumberSaySoAsWritten) {
    use(app_laid_out(false));
    EXPECT_EQ(store->probe_version(target("a.ipa"), 555, "9004", std::stop_source()).minimum_os, "");
    EXPECT_EQ(store->probe_version(target("b.ipa"), 555, "9005", std::stop_source()).minimum_os, "latest");
    // A version the store will not give fails as a download of it does.
    EXPECT_EQ(fakes::store_error_of([&] { store->probe_version(target("c.ipa"), 555, "1", std::stop_source()); }),
              "App Store не отдал эту версию приложения. Выберите другую версию.");
}

TEST_F(ProbeTest, TheUsersStopBeforeTheInfoPlistCancelsAndLeavesNothing) {
    use(app_laid_out(true));
    std::stop_source stop;
    EXPECT_THROW(store->probe_version(target("v.ipa"), 555, "9002", stop,
                                      [stop](std::uint64_t) mutable { stop.request_stop(); }),
                 store::DownloadCancelled);
    EXPECT_TRUE(left_in_downloads().empty());
}

}  // namespace
