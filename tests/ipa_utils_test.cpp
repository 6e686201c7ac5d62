#include "ipa/ipa_utils.h"
#include "ipa/package_identity.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <functional>

#include "fakes/zip_builder.h"
#include "fakes/zip_cross_check.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using fakes::ZipEntry;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const char* const OK = "";
const char* const EXTENSION = "Файл должен иметь расширение .ipa.";
const char* const NOT_FOUND = "IPA-файл не найден или является небезопасной ссылкой.";
const char* const EMPTY_FILE = "IPA-файл пуст.";
const char* const EMPTY_ARCHIVE = "IPA-архив пуст.";
const char* const TOO_MANY = "В IPA слишком много файлов; пакет выглядит повреждённым.";
const char* const UNSAFE = "IPA содержит небезопасные пути внутри архива.";
const char* const NO_APP = "В IPA не найдено приложение Payload/*.app/Info.plist.";
const char* const NOT_ZIP = "IPA повреждён: это не корректный ZIP-архив.";
const char* const OVERLAP = "IPA повреждён: файлы внутри архива накладываются друг на друга.";

std::string check(const fs::path& path) {
    try {
        ipa_utils::validate_ipa(path);
        return OK;
    } catch (const ipa_utils::IpaValidationError& e) {
        return e.what();
    }
}

struct ValidateCase {
    const char* label;
    const char* file_name;
    std::function<void(const fs::path&)> make;  // nullptr: nothing is created
    const char* expected;
};

auto zip_of(std::vector<ZipEntry> entries) {
    return [entries](const fs::path& p) { fakes::write_zip(p, entries); };
}

// One entry whose sizes live only in its ZIP64 extra field, as in packages
// over 4 GiB.
auto zip64_sized_plist(std::uint64_t size) {
    return [size](const fs::path& p) {
        auto le = [](std::string& out, std::uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        const std::string name = "Payload/Big.app/Info.plist";
        std::string local, central, end;
        le(local, 0x04034b50, 4), le(local, 45, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 4), le(local, 0, 4);
        le(local, 0xFFFFFFFF, 4), le(local, 0xFFFFFFFF, 4), le(local, name.size(), 2), le(local, 0, 2);
        local += name;
        std::string extra;
        le(extra, 1, 2), le(extra, 16, 2), le(extra, size, 8), le(extra, 0, 8);
        le(central, 0x02014b50, 4), le(central, 45, 2), le(central, 45, 2), le(central, 0, 2), le(central, 0, 2);
        le(central, 0, 4), le(central, 0, 4), le(central, 0xFFFFFFFF, 4), le(central, 0xFFFFFFFF, 4);
        le(central, name.size(), 2), le(central, extra.size(), 2), le(central, 0, 2), le(central, 0, 2);
        le(central, 0, 2), le(central, 0, 4), le(central, 0, 4);
        central += name + extra;
        le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, 1, 2), le(end, 1, 2);
        le(end, central.size(), 4), le(end, local.size(), 4), le(end, 0, 2);
        write_file(p, local + central + end);
    };
}

// A libzip archive whose directory records then point where `offset_of`
// says: given each record's index and every record's own offset.
auto zip_repointed(std::vector<ZipEntry> entries,
                   std::function<std::uint32_t(std::size_t, const std::vector<std::uint32_t>&)> offset_of) {
    return [entries, offset_of](const fs::path& p) {
        fakes::write_zip(p, entries);
        std::string bytes = test_support::read_file(p);
        auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8; };
        auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
        const std::size_t end_record = bytes.size() - 22;  // libzip writes no archive comment
        std::vector<std::size_t> records;
        std::vector<std::uint32_t> offsets;
        for (std::size_t at = u32(end_record + 16), i = 0; i < u16(end_record + 10); ++i) {
            records.push_back(at);
            offsets.push_back(u32(at + 42));
            at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::uint32_t offset = offset_of(i, offsets);
            for (int b = 0; b < 4; ++b) bytes[records[i] + 42 + b] = static_cast<char>((offset >> (8 * b)) & 0xFF);
        }
        write_file(p, bytes);
    };
}

class ValidateIpa : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateIpa, Refuses) {
    TempDir tmp;
    const auto& c = GetParam();
    auto path = tmp / c.file_name;
    if (c.make) TARVISK_LINK_OR_SKIP(c.make(path));
    EXPECT_EQ(check(path), c.expected);
    // What the check accepts, libzip (which reads the App Store side files) reads alike.
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(fakes::libzip_disagreement(path), std::nullopt);
    }
}

const auto valid_plist = ZipEntry{"Payload/Demo.app/Info.plist", "<plist/>"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateIpa,
    ::testing::Values(
        ValidateCase{"minimal", "Demo.ipa", zip_of(fakes::minimal_app()), OK},
        ValidateCase{"upper_extension", "Game.IPA", zip_of(fakes::minimal_app()), OK},
        ValidateCase{"zip_extension", "game.zip", zip_of(fakes::minimal_app()), EXTENSION},
        ValidateCase{"no_extension", "game", zip_of(fakes::minimal_app()), EXTENSION},
        ValidateCase{"missing", "missing.ipa", nullptr, NOT_FOUND},
        ValidateCase{"directory", "folder.ipa", [](const fs::path& p) { fs::create_directory(p); }, NOT_FOUND},
        ValidateCase{"symlink", "link.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p.parent_path() / "real.ipa", fakes::minimal_app());
                         fs::create_symlink(p.parent_path() / "real.ipa", p);
                     },
                     NOT_FOUND},
        ValidateCase{"zero_bytes", "zero.ipa", [](const fs::path& p) { write_file(p, ""); }, EMPTY_FILE},
        ValidateCase{"text_file", "notes.ipa", [](const fs::path& p) { write_file(p, "just some text\n"); }, NOT_ZIP},
        ValidateCase{"truncated", "cut.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, {valid_plist, {"Payload/Demo.app/bin", std::string(4000, 'x')}});
                         fs::resize_file(p, fs::file_size(p) / 2);
                     },
                     NOT_ZIP},
        ValidateCase{"empty_archive", "empty.ipa",
                     [](const fs::path& p) { write_file(p, std::string("PK\x05\x06", 4) + std::string(18, '\0')); },
                     EMPTY_ARCHIVE},
        ValidateCase{"backslashes", "win.ipa", zip_of({{"Payload\\Demo.app\\Info.plist", "<plist/>"}}), OK},
        ValidateCase{"dot_and_empty_components", "dots.ipa", zip_of({{"./Payload//Demo.app/./Info.plist", "x"}}), OK},
        ValidateCase{"dotdot_after_app", "evil.ipa", zip_of({valid_plist, {"Payload/../../x", "x"}}), UNSAFE},
        ValidateCase{"absolute_after_app", "abs.ipa", zip_of({valid_plist, {"/etc/x", "x"}}), UNSAFE},
        ValidateCase{"backslash_absolute", "abs2.ipa", zip_of({valid_plist, {"\\etc\\x", "x"}}), UNSAFE},
        // Found by fuzzing: control characters in a name flagged UTF-8 (libzip refuses the archive).
        ValidateCase{"control_character", "ctl.ipa", zip_of({valid_plist, {"Payload/Demo.app/a\x1b[31mb", "x"}}), UNSAFE},
        ValidateCase{"drive_letter", "drive.ipa", zip_of({valid_plist, {"C:\\Windows\\x", "x"}}), UNSAFE},
        // Found by fuzzing: a name with nothing in it.
        ValidateCase{"empty_name", "empty_name.ipa", zip_of({valid_plist, {"./", "", /*directory=*/true}}), UNSAFE},
        ValidateCase{"payload_wrong_case", "case.ipa", zip_of({{"payload/Demo.app/Info.plist", "x"}}), NO_APP},
        ValidateCase{"zero_size_plist", "zero_plist.ipa", zip_of({{"Payload/Demo.app/Info.plist", ""}}), NO_APP},
        ValidateCase{"plist_too_deep", "deep.ipa", zip_of({{"Payload/Demo.app/Sub/Info.plist", "x"}}), NO_APP},
        ValidateCase{"plist_directory", "dir.ipa",
                     zip_of({{"Payload/Demo.app/Info.plist/", "", /*directory=*/true}}), NO_APP},
        ValidateCase{"not_app_folder", "notapp.ipa", zip_of({{"Payload/Demo.App/Info.plist", "x"}}), NO_APP},
        // The overlaps behind the best-known ZIP bombs: many records sharing one
        // local header, and an entry hidden inside another's data.
        ValidateCase{"records_sharing_a_header", "shared.ipa",
                     zip_repointed({valid_plist, {"Payload/Demo.app/a", "x"}, {"Payload/Demo.app/b", "y"}},
                                   [](std::size_t, const std::vector<std::uint32_t>& at) { return at[0]; }),
                     OVERLAP},
        ValidateCase{"entry_inside_another", "hidden.ipa",
                     zip_repointed({valid_plist, {"Payload/Demo.app/big", std::string(4000, 'x')}, {"Payload/Demo.app/c", "z"}},
                                   [](std::size_t i, const std::vector<std::uint32_t>& at) {
                                       return i == 2 ? at[1] + 100 : at[i];
                                   }),
                     OVERLAP},
        // A stub in front whose offsets were not adjusted: readers disagree on the directory.
        ValidateCase{"prepended_stub", "stub.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         write_file(p, std::string(1000, '#') + read_file(p));
                     },
                     NOT_ZIP},
        ValidateCase{"comment_with_second_end_record", "comment.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         auto bytes = read_file(p);
                         const std::string comment = "PK\x05\x06 looks like an end record";
                         bytes[bytes.size() - 2] = static_cast<char>(comment.size());
                         write_file(p, bytes + comment);
                     },
                     NOT_ZIP},
        ValidateCase{"plain_comment", "plain_comment.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         auto bytes = read_file(p);
                         const std::string comment = "built by hand";
                         bytes[bytes.size() - 2] = static_cast<char>(comment.size());
                         write_file(p, bytes + comment);
                     },
                     OK},
        ValidateCase{"bytes_after_the_end", "trailing.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         write_file(p, read_file(p) + "0123456789");
                     },
                     OK},
        ValidateCase{"comment_past_the_end", "short_comment.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         auto bytes = read_file(p);
                         bytes[bytes.size() - 2] = 5;
                         write_file(p, bytes + "abc");
                     },
                     NOT_ZIP},
        // A second directory hidden in front: the end record points at it, the bytes before the end record differ.
        ValidateCase{"declared_offset_elsewhere", "two_dirs.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, fakes::minimal_app());
                         auto bytes = read_file(p);
                         const std::size_t at = bytes.size() - 6;  // the directory offset field
                         const std::uint32_t offset = static_cast<unsigned char>(bytes[at]) |
                                                      (static_cast<unsigned char>(bytes[at + 1]) << 8);
                         bytes[at] = static_cast<char>((offset - 1) & 0xFF);
                         bytes[at + 1] = static_cast<char>((offset - 1) >> 8);
                         write_file(p, bytes);
                     },
                     NOT_ZIP},
        ValidateCase{"count_disagrees", "count.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, {valid_plist, {"Payload/Demo.app/a", "x"}});
                         auto bytes = read_file(p);
                         bytes[bytes.size() - 12] = 3;  // total entries in the end record
                         bytes[bytes.size() - 14] = 3;  // entries on this disk
                         write_file(p, bytes);
                     },
                     NOT_ZIP},
        ValidateCase{"zip64_size_in_extra", "z64.ipa", zip64_sized_plist(5ull << 32), OK},
        ValidateCase{"zip64_zero_size_in_extra", "z64zero.ipa", zip64_sized_plist(0), NO_APP},
        // Found by fuzzing: a saturated size with no ZIP64 field to hold it.
        ValidateCase{"saturated_size_without_zip64", "sat.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, {valid_plist, {"Payload/Demo.app/a", "x"}});
                         auto bytes = read_file(p);
                         const auto record = bytes.rfind(std::string("PK\x01\x02", 4));
                         bytes.replace(record + 24, 4, std::string(4, '\xFF'));
                         write_file(p, bytes);
                     },
                     NOT_ZIP},
        // A name flagged UTF-8 that is not (found by fuzzing: libzip refuses such an archive).
        ValidateCase{"flagged_name_not_utf8", "bad_utf8.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, {valid_plist, {"Payload/Demo.app/Жmo", "x", false, /*utf8_flag=*/true}});
                         auto bytes = read_file(p);
                         for (auto at = bytes.find("\xD0\x96mo"); at != std::string::npos; at = bytes.find("\xD0\x96mo")) {
                             bytes[at] = '\xD1';  // byte by byte: GCC misreads a replace() here
                             bytes[at + 1] = '\x20';
                         }
                         write_file(p, bytes);
                     },
                     NOT_ZIP},
        // A zero byte inside a name (found by fuzzing): C-string readers see a shorter name.
        ValidateCase{"zero_byte_in_name", "zero_name.ipa",
                     [](const fs::path& p) {
                         fakes::write_zip(p, {valid_plist, {"Payload/Demo.app/aZb", "x"}});
                         auto bytes = read_file(p);
                         for (auto at = bytes.find("aZb"); at != std::string::npos; at = bytes.find("aZb"))
                             bytes[at + 1] = '\0';
                         write_file(p, bytes);
                     },
                     NOT_ZIP},
        ValidateCase{"cyrillic_app_name", "ru.ipa",
                     zip_of({{"Payload/Приложение.app/Info.plist", "<plist/>", false, /*utf8_flag=*/true}}), OK}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ValidateIpaLimits, HundredThousandEntriesPassOneMoreFails) {
    TempDir tmp;
    fakes::write_many_entries_zip(tmp / "max.ipa", ipa_utils::MAX_IPA_ENTRIES);
    // More than 65535 entries needs the ZIP64 end record.
    EXPECT_NE(read_file(tmp / "max.ipa").find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_EQ(check(tmp / "max.ipa"), OK);
    EXPECT_EQ(fakes::libzip_disagreement(tmp / "max.ipa"), std::nullopt);
    fakes::write_many_entries_zip(tmp / "over.ipa", ipa_utils::MAX_IPA_ENTRIES + 1);
    EXPECT_EQ(check(tmp / "over.ipa"), TOO_MANY);
}

TEST(ValidateIpaResult, ReturnsThePathUnchanged) {
    TempDir tmp;
    fakes::write_zip(tmp / "Demo.ipa", fakes::minimal_app());
    auto given = tmp.path() / "." / "Demo.ipa";
    EXPECT_EQ(ipa_utils::validate_ipa(given), given);
}

struct NameCase {
    std::optional<std::string> identifier;
    std::string expected;
};

class SafeFilename : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFilename, Makes) {
    const auto& c = GetParam();
    std::optional<std::string_view> id;
    if (c.identifier) id = *c.identifier;
    EXPECT_EQ(ipa_utils::safe_ipa_filename(id), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFilename,
    ::testing::Values(NameCase{std::nullopt, "application.ipa"}, NameCase{"", "application.ipa"},
                      NameCase{"...", "application.ipa"}, NameCase{"---", "application.ipa"},
                      NameCase{"Приложение", "application.ipa"}, NameCase{"app_123", "app_123.ipa"},
                      NameCase{"  com.example.Game-2 ", "com.example.Game-2.ipa"},
                      NameCase{"my app/../x", "my_app_.._x.ipa"},
                      NameCase{"Игра com.example", "com.example.ipa"},
                      NameCase{std::string(159, 'a') + "." + std::string(140, 'b'), std::string(159, 'a') + ".ipa"},
                      NameCase{std::string(300, 'z'), std::string(160, 'z') + ".ipa"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class ExportIpa : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path source = tmp / "Source.ipa";
    ExportIpa() {
        fakes::write_zip(source, {valid_plist, {"Payload/Demo.app/bin", std::string(300000, 'b')}});
    }
    std::string export_error(const fs::path& destination) {
        try {
            ipa_utils::export_ipa(source, destination);
            return OK;
        } catch (const ipa_utils::IpaValidationError& e) {
            return e.what();
        }
    }
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ExportIpa, CopiesCheckedPackageOwnerOnly) {
    fs::create_directory(tmp / "out");
    auto saved = ipa_utils::export_ipa(source, tmp / "out/Notes.ipa");
    EXPECT_EQ(saved, fs::canonical(tmp / "out") / "Notes.ipa");
    EXPECT_EQ(read_file(saved), read_file(source));
    if (test_support::POSIX_MODES) {
        EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(names_in(tmp / "out"), std::vector<std::string>{"Notes.ipa"});
}

TEST_F(ExportIpa, ReplacesAnExistingTarget) {
    write_file(tmp / "Old.ipa", "previous");
    ipa_utils::export_ipa(source, tmp / "Old.ipa");
    EXPECT_EQ(read_file(tmp / "Old.ipa"), read_file(source));
}

TEST_F(ExportIpa, OntoItselfCopiesNothing) {
    const auto before = fs::last_write_time(source);
    EXPECT_EQ(ipa_utils::export_ipa(source, tmp.path() / "." / "Source.ipa"), fs::canonical(source));
    EXPECT_EQ(fs::last_write_time(source), before);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Source.ipa"});
}

TEST_F(ExportIpa, RefusesBadDestinations) {
    EXPECT_EQ(export_error(tmp / "missing/Out.ipa"), "Выбранная папка сохранения не существует.");
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    write_file(tmp / "file", "x");
    EXPECT_EQ(export_error(tmp / "file/Out.ipa"), "Выбранный путь сохранения не является папкой.");
    EXPECT_EQ(export_error(tmp / "Out.zip"), "Файл сохранения должен иметь расширение .ipa.");
}

TEST_F(ExportIpa, RefusesToSaveThroughALink) {
    write_file(tmp / "victim.ipa", "keep me");
    TARVISK_LINK_OR_SKIP(fs::create_symlink(tmp / "victim.ipa", tmp / "Link.ipa"));
    EXPECT_EQ(export_error(tmp / "Link.ipa"), "Нельзя сохранять IPA через символическую ссылку.");
    EXPECT_EQ(read_file(tmp / "victim.ipa"), "keep me");
    fs::create_symlink(tmp / "nowhere.ipa", tmp / "Dangling.ipa");
    EXPECT_EQ(export_error(tmp / "Dangling.ipa"), "Нельзя сохранять IPA через символическую ссылку.");
    EXPECT_FALSE(fs::exists(tmp / "nowhere.ipa"));
}

TEST_F(ExportIpa, InvalidSourceIsRefusedBeforeAnything) {
    write_file(tmp / "Broken.ipa", "not a zip");
    source = tmp / "Broken.ipa";
    EXPECT_EQ(export_error(tmp / "Out.ipa"), NOT_ZIP);
    EXPECT_FALSE(fs::exists(tmp / "Out.ipa"));
}

TEST_F(ExportIpa, FailingCopyLeavesTargetAndNoTemporary) {
    TARVISK_SKIP_ON_WINDOWS("it has no file-size limit to stand in for a full disk");
#if !defined(_WIN32)
    write_file(tmp / "Target.ipa", "previous");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = export_error(tmp / "Target.ipa");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // A Russian sentence; the system's own words stay in the log.
    EXPECT_EQ(error, "Не удалось сохранить IPA: ошибка записи на диск.");
    EXPECT_EQ(read_file(tmp / "Target.ipa"), "previous");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"Source.ipa", "Target.ipa"}));
#endif
}

}  // namespace

namespace {

std::string xml_info(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

std::string binary_info(const char* bundle, const char* name) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(bundle));
    plist_dict_set_item(dict, "CFBundleDisplayName", plist_new_string(name));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(dict);
    return out;
}

struct IdentityCase {
    const char* label;
    std::vector<ZipEntry> entries;
    std::optional<std::pair<std::string, std::string>> expected;  // bundle id, name
};

class PackageIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PackageIdentity, Reads) {
    TempDir tmp;
    const auto path = tmp.path() / "a.ipa";
    fakes::write_zip(path, GetParam().entries);
    const auto identity = ipa_utils::read_package_identity(path);
    ASSERT_EQ(identity.has_value(), GetParam().expected.has_value());
    if (!identity) return;
    EXPECT_EQ(identity->bundle_id, GetParam().expected->first);
    EXPECT_EQ(identity->name, GetParam().expected->second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageIdentity,
    ::testing::Values(
        IdentityCase{"xml_display_name",
                     {{"Payload/A.app/Info.plist", xml_info("<key>CFBundleIdentifier</key><string>com.a</string>"
                                                            "<key>CFBundleName</key><string>A</string>"
                                                            "<key>CFBundleDisplayName</key><string>Приложение</string>")}},
                     std::make_pair("com.a", "Приложение")},
        IdentityCase{"bundle_name_when_no_display_name",
                     {{"Payload/A.app/Info.plist", xml_info("<key>CFBundleIdentifier</key><string>com.a</string>"
                                                            "<key>CFBundleName</key><string>A</string>")}},
                     std::make_pair("com.a", "A")},
        IdentityCase{"binary", {{"Payload/B.app/Info.plist", binary_info("com.b", "Би")}}, std::make_pair("com.b", "Би")},
        IdentityCase{"deflated",
                     {{"Payload/A.app/Info.plist",
                       xml_info("<key>CFBundleIdentifier</key><string>com.a</string>"
                                "<key>CFBundleName</key><string>A</string>"),
                       false, false, true}},
                     std::make_pair("com.a", "A")},
        IdentityCase{"first_app_in_directory_order",
                     {{"Payload/A.app/Frameworks/F.framework/Info.plist",
                       xml_info("<key>CFBundleIdentifier</key><string>com.f</string>")},
                      {"Payload/B.app/Info.plist", binary_info("com.b", "B"), false, false, true},
                      {"Payload/C.app/Info.plist", binary_info("com.c", "C")}},
                     std::make_pair("com.b", "B")},
        IdentityCase{"no_bundle_id", {{"Payload/A.app/Info.plist", "<plist/>"}}, std::nullopt},
        IdentityCase{"not_a_plist", {{"Payload/A.app/Info.plist", "garbage"}}, std::nullopt},
        IdentityCase{"nested_bundle_only",
                     {{"Payload/A.app/Frameworks/F.framework/Info.plist",
                       xml_info("<key>CFBundleIdentifier</key><string>com.f</string>")}},
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// A changed byte in the entry's data, stored or deflated, fails its CRC-32
// (or its inflation): the package is unknown, never misread.
TEST(PackageIdentityFile, DamagedEntryIsUnknown) {
    for (const bool deflated : {false, true}) {
        TempDir tmp;
        const auto path = tmp.path() / "a.ipa";
        const std::string info = xml_info("<key>CFBundleIdentifier</key><string>com.damaged.example</string>");
        fakes::write_zip(path, {{"Payload/A.app/Info.plist", info, false, false, deflated}});
        ASSERT_TRUE(ipa_utils::read_package_identity(path)) << deflated;
        std::string bytes = read_file(path);
        // Stored: a letter of the bundle ID, which still parses without the
        // check. Deflated: a byte inside the compressed data.
        auto u16 = [&bytes](std::size_t at) { return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8; };
        const std::size_t at = deflated ? 30 + u16(26) + u16(28) + 20 : bytes.find("damaged");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        write_file(path, bytes);
        EXPECT_FALSE(ipa_utils::read_package_identity(path)) << deflated;
    }
}

TEST(PackageIdentityFile, NotAnArchiveIsUnknown) {
    TempDir tmp;
    write_file(tmp.path() / "x.ipa", "not a zip");
    EXPECT_FALSE(ipa_utils::read_package_identity(tmp.path() / "x.ipa"));
    EXPECT_FALSE(ipa_utils::read_package_identity(tmp.path() / "missing.ipa"));
}

}  // namespace
