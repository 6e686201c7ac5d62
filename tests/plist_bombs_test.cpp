// Property lists built to take the program down: nesting deep enough to
// exhaust libplist's recursion, and binary lists whose shared objects grow
// a few hundred bytes into gigabytes. Through the readers the program uses
// for a package's Info.plist and for a phone's answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/lockdown/plist_nodes.h"
#include "fakes/zip_builder.h"
#include "ipa/package_identity.h"
#include "core/plist_limits.h"
#include "test_support.h"

namespace {

using plist_limits::Verdict;

// A binary property list written object by object; references and offsets four bytes wide.
class BinaryPlist {
public:
    std::size_t add(std::string object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }
    std::size_t text(const std::string& ascii) { return add(head(0x5, ascii.size()) + ascii); }
    std::size_t array(const std::vector<std::size_t>& items) {
        std::string out = head(0xA, items.size());
        for (auto item : items) out += big_endian(item, 4);
        return add(out);
    }
    std::size_t dict(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
        std::string out = head(0xD, pairs.size());
        for (const auto& pair : pairs) out += big_endian(pair.first, 4);
        for (const auto& pair : pairs) out += big_endian(pair.second, 4);
        return add(out);
    }
    std::string bytes(std::size_t top) const {
        std::string out = "bplist00";
        std::vector<std::size_t> offsets;
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            out += object;
        }
        const std::size_t table = out.size();
        for (auto offset : offsets) out += big_endian(offset, 4);
        out += std::string(6, '\0');
        out += '\x04';
        out += '\x04';
        out += big_endian(objects_.size(), 8) + big_endian(top, 8) + big_endian(table, 8);
        return out;
    }

private:
    static std::string big_endian(std::uint64_t value, int size) {
        std::string out;
        for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    }
    static std::string head(unsigned type, std::size_t length) {
        if (length < 15) return std::string(1, static_cast<char>(type << 4 | length));
        return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x13" + big_endian(length, 8);
    }
    std::vector<std::string> objects_;
};

// An app's Info.plist with one more key whose value `make_value` builds.
template <class MakeValue>
std::string info_plist_with(MakeValue make_value) {
    BinaryPlist plist;
    const auto id_key = plist.text("CFBundleIdentifier");
    const auto id = plist.text("com.example.bomb");
    const auto extra_key = plist.text("Extra");
    const auto extra = make_value(plist);
    return plist.bytes(plist.dict({{id_key, id}, {extra_key, extra}}));
}

std::size_t nested_arrays(BinaryPlist& plist, int depth) {
    std::size_t inner = plist.text("x");
    for (int i = 0; i < depth; ++i) inner = plist.array({inner});
    return inner;
}

// Each level an array holding the next level twice: 2^levels values from a few hundred bytes.
std::size_t shared_levels(BinaryPlist& plist, int levels) {
    std::size_t inner = plist.text("x");
    for (int i = 0; i < levels; ++i) inner = plist.array({inner, inner, inner, inner});
    return inner;
}

std::string deep_xml(int depth) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>CFBundleIdentifier</key><string>com.example.bomb</string><key>Extra</key>";
    for (int i = 0; i < depth; ++i) out += "<array>";
    for (int i = 0; i < depth; ++i) out += "</array>";
    return out + "</dict></plist>";
}

// Each case's bytes are made by the test that uses it: made for every case
// as the tests were registered, in each of the suite's processes, the deep
// ones cost most of the whole suite's time.
struct BombCase {
    const char* label;
    std::string (*make)();
    Verdict verdict;
};

const BombCase CASES[] = {
    {"binary_plain", [] { return info_plist_with([](BinaryPlist& p) { return nested_arrays(p, 3); }); }, Verdict::Within},
    {"binary_at_the_depth_limit", [] { return info_plist_with([](BinaryPlist& p) { return nested_arrays(p, 62); }); },
     Verdict::Within},
    {"binary_300000_deep", [] { return info_plist_with([](BinaryPlist& p) { return nested_arrays(p, 300000); }); },
     Verdict::TooDeep},
    {"binary_shared_children", [] { return info_plist_with([](BinaryPlist& p) { return shared_levels(p, 12); }); },
     Verdict::TooMany},
    {"xml_plain", [] { return deep_xml(3); }, Verdict::Within},
    {"xml_250000_deep", [] { return deep_xml(250000); }, Verdict::TooDeep},
    {"binary_table_outside", [] { return std::string("bplist00") + std::string(40, '\xFF'); }, Verdict::Malformed},
};

class PlistBombs : public ::testing::TestWithParam<BombCase> {};

TEST_P(PlistBombs, AreMeasuredBeforeTheLibrarySeesThem) {
    EXPECT_EQ(plist_limits::check(GetParam().make()), GetParam().verdict);
}

// What passes is what libplist reads; what does not never reaches it.
TEST_P(PlistBombs, APackagesIdentityIsReadOnlyFromAListWithinBounds) {
    test_support::TempDir tmp;
    const auto package = tmp / "bomb.ipa";
    fakes::write_zip(package, {{"Payload/Bomb.app/Info.plist", GetParam().make()}});
    const auto identity = ipa_utils::read_package_identity(package);
    if (GetParam().verdict == Verdict::Within) {
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->bundle_id, "com.example.bomb");
    } else {
        EXPECT_FALSE(identity);
    }
}

TEST_P(PlistBombs, APhonesAnswerIsReadOnlyWithinBounds) {
    EXPECT_EQ(plist_nodes::parse(GetParam().make()).has_value(), GetParam().verdict == Verdict::Within);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlistBombs, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
