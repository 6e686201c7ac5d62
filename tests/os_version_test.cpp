// The iOS a package needs, read from it, and dotted versions compared.
#include "ipa/os_version.h"
#include "ipa/package_identity.h"

#include <gtest/gtest.h>

#include "fakes/zip_builder.h"
#include "test_support.h"

namespace {

using ipa_utils::OsVersion;

std::optional<OsVersion> v(const char* text) { return OsVersion::parse(text); }

TEST(OsVersion, ReadsDottedNumbersOnly) {
    EXPECT_EQ(v(" 15.0 ")->text(), "15.0");
    EXPECT_EQ(v("9")->text(), "9");
    for (const char* not_a_version : {"", " ", "15.", ".15", "15..0", "15.x", "iOS 15", "15,0", "1.2.3.4.5", "123456",
                                      "-1", "15.0b"})
        EXPECT_FALSE(v(not_a_version)) << not_a_version;
}

TEST(OsVersion, ComparesPartByPartWithMissingPartsAsZero) {
    EXPECT_EQ(*v("15"), *v("15.0.0"));
    EXPECT_LT(*v("14.5.1"), *v("15.0"));
    EXPECT_LT(*v("9.3"), *v("10"));  // numbers, not text
    EXPECT_LT(*v("15.0"), *v("15.0.1"));
    EXPECT_GT(*v("18.10"), *v("18.9"));
}

TEST(OsVersion, AnUnknownSideNeverStopsAnInstall) {
    EXPECT_FALSE(ipa_utils::runs_on(v("15.0"), v("14.5.1")));
    EXPECT_TRUE(ipa_utils::runs_on(v("15.0"), v("15")));
    EXPECT_TRUE(ipa_utils::runs_on(std::nullopt, v("14.5.1")));
    EXPECT_TRUE(ipa_utils::runs_on(v("15.0"), std::nullopt));
}

TEST(OsVersion, PackagesSayWhatTheyNeedAndWhereTheyCameFrom) {
    test_support::TempDir tmp;
    const auto signed_elsewhere = tmp.path() / "Own.ipa", from_store = tmp.path() / "Store.ipa",
               without = tmp.path() / "Plain.ipa", odd = tmp.path() / "Odd.ipa";
    fakes::write_app_package(signed_elsewhere, "com.own.app", "Own", "1.0", 100, "16.4");
    fakes::write_app_package(without, "com.plain.app", "Plain", "1.0", 100);
    fakes::write_app_package(odd, "com.odd.app", "Odd", "1.0", 100, "sixteen");
    const std::string info = "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.store.app</string>"
                             "<key>MinimumOSVersion</key><string>15.0</string></dict></plist>";
    const std::string metadata = "<plist version=\"1.0\"><dict><key>itemId</key><integer>570060128</integer></dict></plist>";
    fakes::write_zip(from_store, {{"Payload/Store.app/Info.plist", info}, {"iTunesMetadata.plist", metadata}});

    EXPECT_EQ(ipa_utils::minimum_os_version(signed_elsewhere)->text(), "16.4");
    EXPECT_EQ(ipa_utils::minimum_os_version(from_store)->text(), "15.0");
    EXPECT_FALSE(ipa_utils::minimum_os_version(without));
    EXPECT_FALSE(ipa_utils::minimum_os_version(odd));
    EXPECT_FALSE(ipa_utils::minimum_os_version(tmp.path() / "missing.ipa"));

    const auto store_identity = ipa_utils::read_package_identity(from_store);
    ASSERT_TRUE(store_identity);
    EXPECT_TRUE(store_identity->from_app_store);
    EXPECT_EQ(store_identity->store_item_id, 570060128);
    const auto own_identity = ipa_utils::read_package_identity(signed_elsewhere);
    ASSERT_TRUE(own_identity);
    EXPECT_FALSE(own_identity->from_app_store);
    EXPECT_FALSE(own_identity->store_item_id);
}

}  // namespace
