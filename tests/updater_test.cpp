// Updates: the manifest rules, and the check and the verified download
// against a local HTTPS server answering for the update host.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <atomic>
#include <thread>

#include "fakes/https_server.h"
#include "test_support.h"
#include "update/manifest_signature.h"
#include "update/updater.h"

#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Platform;
using test_support::read_file;
using test_support::TempDir;
using updater::UpdateError;

// Writes a file, making its folders first.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, content);
}

std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string release(const std::string& name = "TARVISK-Setup-2.2.0.exe") {
    return std::string("https://") + updater::UPDATE_HOST + "/releases/" + name;
}

std::string manifest(const std::string& version, const std::string& url, const std::string& digest,
                     const std::string& size) {
    return R"({"schema": 1, "version": ")" + version + R"(", "url": ")" + url + R"(", "sha256": ")" + digest +
           R"(", "size": )" + size + "}";
}

constexpr auto error_of = &test_support::error_text<UpdateError>;

// ---- versions and addresses --------------------------------------------------------

TEST(UpdaterVersions, GroupsPaddedToFourAndEverythingElseRefused) {
    EXPECT_EQ(updater::_version_tuple("2.1"), (std::array<std::uint64_t, 4>{2, 1, 0, 0}));
    EXPECT_EQ(updater::_version_tuple("2.1.9.4"), (std::array<std::uint64_t, 4>{2, 1, 9, 4}));
    EXPECT_LT(updater::_version_tuple("2.1.9"), updater::_version_tuple("2.1.10"));
    for (const char* bad : {"2", "v2.1", "2.1.9-beta", "2.1.", ".2.1", "1.2.3.4.5", "2..1", "2.1 ", "٢.١",
                            "99999999999999999999999.1", ""})
        EXPECT_EQ(error_of([&] { updater::_version_tuple(bad); }), "Сервер вернул некорректную версию.") << bad;
}

struct AddressCase {
    std::string url;
    Platform platform;
    bool accepted;
};

class ReleaseAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReleaseAddress, OnlyTheUpdateHostsReleasesFolder) {
    const auto& c = GetParam();
    const std::string error = error_of([&] { updater::_validate_release_url(c.url, c.platform); });
    EXPECT_EQ(error, c.accepted ? "" : "Ссылка на обновление не прошла проверку безопасности.") << c.url;
}

const std::string HOST = TARVISK_UPDATE_HOST_FOR_TESTS;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseAddress,
    ::testing::Values(AddressCase{"https://" + HOST + "/releases/a.exe", Platform::Windows, true},
                      AddressCase{"https://" + HOST + ":443/releases/a.exe", Platform::Windows, true},
                      AddressCase{"https://" + HOST + "/releases/A.EXE", Platform::Windows, true},
                      AddressCase{"https://" + QString::fromStdString(HOST).toUpper().toStdString() + "/releases/a.exe",
                                  Platform::Windows, true},
                      AddressCase{"https://" + HOST + "/releases/a.zip", Platform::MacOS, true},
                      AddressCase{"https://" + HOST + "/releases/a.exe", Platform::MacOS, false},
                      AddressCase{"https://" + HOST + "/releases/a.zip", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/Releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + ":8443/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + ":x/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/releases/a.exe?x=1", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/releases/a.exe#top", Platform::Windows, false},
                      AddressCase{"https://user@" + HOST + "/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://user:pw@" + HOST + "/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/releases/a.msi", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/releases/../private/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + "/releases/%2e%2e/a.exe", Platform::Windows, false},
                      AddressCase{"http://" + HOST + "/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://elsewhere.example/releases/a.exe", Platform::Windows, false},
                      AddressCase{"https://" + HOST + ".evil.example/releases/a.exe", Platform::Windows, false}));

// ---- the manifest ----------------------------------------------------------------------

struct ManifestCase {
    std::string name;
    std::string bytes;
    std::string error;  // empty: accepted
};

class Manifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Manifest, ChecksRunInOrderAndTheFirstFailureSpeaks) {
    EXPECT_EQ(error_of([&] { updater::_parse_manifest(GetParam().bytes, Platform::Windows); }), GetParam().error);
}

const std::string DIGEST(64, 'a');
std::string padded_to(std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); }
// A valid manifest with one more field nested deeper than the JSON library should ever be asked to go.
std::string nested_extra(std::string json) {
    json.pop_back();
    return json + ", \"extra\": " + std::string(1000, '[') + std::string(1000, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Manifest,
    ::testing::Values(
        ManifestCase{"accepted", manifest("2.2", release(), DIGEST, "10"), ""},
        ManifestCase{"exactly_the_limit", padded_to(manifest("2.2", release(), DIGEST, "10"), 65536), ""},
        ManifestCase{"one_past_the_limit", padded_to(manifest("2.2", release(), DIGEST, "10"), 65537),
                     "Некорректный размер файла обновления."},
        ManifestCase{"empty", "", "Некорректный размер файла обновления."},
        ManifestCase{"byte_order_mark", "\xEF\xBB\xBF" + manifest("2.2", release(), DIGEST, "10"),
                     "Сервер вернул некорректный файл обновления."},
        ManifestCase{"invalid_utf8", R"({"schema": 1, "notes": ")" + std::string("\xC3\x28") + "\"}",
                     "Сервер вернул некорректный файл обновления."},
        ManifestCase{"not_json", "{schema: 1}", "Сервер вернул некорректный файл обновления."},
        ManifestCase{"nested_past_any_real_manifest", nested_extra(manifest("2.2", release(), DIGEST, "10")),
                     "Сервер вернул некорректный файл обновления."},
        ManifestCase{"a_list", "[1, 2]", "Версия формата обновления не поддерживается."},
        ManifestCase{"schema_2", R"({"schema": 2})", "Версия формата обновления не поддерживается."},
        ManifestCase{"schema_true", R"({"schema": true})", "Версия формата обновления не поддерживается."},
        ManifestCase{"url_before_version", manifest("v2", release("a.msi"), "x", "10"),
                     "Ссылка на обновление не прошла проверку безопасности."},
        ManifestCase{"url_not_text", R"({"schema": 1, "url": 5})", "Ссылка на обновление не прошла проверку безопасности."},
        ManifestCase{"size_before_version", manifest("v2", release(), "x", "\"12a\""), "Некорректный размер установщика."},
        ManifestCase{"size_boolean", manifest("2.2", release(), DIGEST, "true"), "Некорректный размер установщика."},
        ManifestCase{"version_before_digest", manifest("2.2-beta", release(), "x", "10"),
                     "Сервер вернул некорректную версию."},
        ManifestCase{"digest_before_range", manifest("2.2", release(), std::string(63, 'a'), "0"),
                     "Некорректная контрольная сумма обновления."},
        ManifestCase{"size_missing", R"({"schema": 1, "version": "2.2", "url": ")" + release() + R"(", "sha256": ")" +
                                         DIGEST + "\"}",
                     "Размер обновления выходит за допустимые пределы."},
        ManifestCase{"size_past_the_cap", manifest("2.2", release(), DIGEST, "524288001"),
                     "Размер обновления выходит за допустимые пределы."},
        ManifestCase{"size_huge_text", manifest("2.2", release(), DIGEST, "\"99999999999999999999999\""),
                     "Размер обновления выходит за допустимые пределы."},
        ManifestCase{"size_at_the_cap_as_text", manifest("2.2", release(), DIGEST, "\"524288000\""), ""}),
    [](const auto& info) { return info.param.name; });

TEST(ManifestRecord, TrimsLowersCutsAndKeepsWholeParts) {
    const std::string notes(2500, 'x');
    const auto info = updater::_parse_manifest(
        R"({"schema": 1.0, "version": " 2.2.0 ", "url": " )" + release() + R"( ", "sha256": ")" +
            std::string(64, 'A') + R"(", "size": 1234.9, "notes": "  Новое: )" + notes + R"("})",
        Platform::Windows);
    EXPECT_EQ(info.version, "2.2.0");
    EXPECT_EQ(info.url, release());
    EXPECT_EQ(info.sha256, std::string(64, 'a'));
    EXPECT_EQ(info.size, 1234);
    // 2000 characters, not bytes: the Cyrillic ones count once each.
    EXPECT_EQ(QString::fromStdString(info.notes).size(), 2000);
    EXPECT_TRUE(QString::fromStdString(info.notes).startsWith("Новое: xxx"));
}

// ---- against the update host ---------------------------------------------------------------

class UpdateHost : public ::testing::Test {
protected:
    TempDir tmp;
    fakes::HttpsServer server{tmp.path(), {updater::UPDATE_HOST}};
    updater::Network network;
    fs::path folder = tmp / "updates";
    std::vector<std::string> user_agents;

    void start() {
        server.start();
        network.ca_file = server.ca_file().string();
        network.connect_to = {std::string(updater::UPDATE_HOST) + ":443:127.0.0.1:" + std::to_string(server.port())};
    }
    void serve_manifest(const std::string& body, int status = 200) {
        server.routes().Get("/stable.json", [this, body, status](const httplib::Request& request, httplib::Response& response) {
            user_agents.push_back(request.get_header_value("User-Agent") + "|" + request.get_header_value("Accept"));
            response.status = status;
            response.set_content(body, "application/json");
        });
    }
    // The installer at `path`: with its length declared as `declared` (-1: none, streamed in chunks).
    void serve_installer(const std::string& path, const std::string& body, long declared) {
        server.routes().Get(path, [body, declared](const httplib::Request&, httplib::Response& response) {
            if (declared < 0) {
                response.set_chunked_content_provider("application/octet-stream",
                                                      [body](std::size_t offset, httplib::DataSink& sink) {
                                                          if (offset < body.size())
                                                              sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
                                                          else
                                                              sink.done();
                                                          return true;
                                                      });
            } else {
                response.set_content_provider(static_cast<std::size_t>(declared), "application/octet-stream",
                                              [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                                  sink.write(body.data() + offset, std::min(length, body.size() - offset));
                                                  return true;
                                              });
            }
        });
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
        return out;
    }
};

class NewerVersions : public UpdateHost, public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

TEST_P(NewerVersions, OnlyAVersionAboveOursIsOffered) {
    ASSERT_STREQ(updater::APP_VERSION, "2.1.9");
    serve_manifest(manifest(GetParam().first, release(), DIGEST, "10"));
    start();
    const auto offered = updater::check_for_update(8.0, network, Platform::Windows);
    EXPECT_EQ(offered.has_value(), GetParam().second);
    if (offered) {
        EXPECT_EQ(offered->version, GetParam().first);
    }
    ASSERT_EQ(user_agents.size(), 1u);
    EXPECT_EQ(user_agents[0], "TARVISK/2.1.9 Windows-Updater|application/json");
}

INSTANTIATE_TEST_SUITE_P(Cases, NewerVersions,
                         ::testing::Values(std::pair{"2.1.9", false}, std::pair{"2.1.9.0", false},
                                           std::pair{"2.1", false}, std::pair{"2.1.10", true}, std::pair{"2.2", true}));

TEST_F(UpdateHost, TheCheckRefusesRedirectsErrorsOversizedManifestsAndSilence) {
    server.routes().Get("/stable.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere.json");
    });
    start();
    EXPECT_EQ(error_of([&] { updater::check_for_update(8.0, network, Platform::Windows); }),
              "Перенаправление файла обновления запрещено.");
    EXPECT_EQ(error_of([&] { updater::check_for_update(8.0, network, Platform::MacOS); }),  // no such file: 404
              "Не удалось проверить наличие обновлений.");
    server.stop();
    EXPECT_EQ(error_of([&] { updater::check_for_update(2.0, network, Platform::Windows); }),
              "Не удалось проверить наличие обновлений.");
}

TEST_F(UpdateHost, ATricklingManifestEndsTheCheckAtItsLimit) {
    std::atomic<bool> sent_all{false}, stop{false};
    server.routes().Get("/stable.json", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            // A byte every quarter second: never silent long enough for the silence limit.
            for (int i = 0; i < 240 && !stop; ++i) {
                if (!sink.write(" ", 1)) return false;
                std::this_thread::sleep_for(250ms);
            }
            sent_all = !stop;
            sink.done();
            return true;
        });
    });
    start();
    EXPECT_EQ(error_of([&] { updater::check_for_update(1.0, network, Platform::Windows); }),
              "Не удалось проверить наличие обновлений.");
    EXPECT_FALSE(sent_all) << "the check waited for the whole trickle";
    stop = true;
}

// ---- signed manifests -------------------------------------------------------------------

// An Ed25519 key pair made by the test; signs like scripts/sign-update.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
    std::string public_base64() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
    }
    std::string sign_base64(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64().toStdString();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct SignatureCase {
    const char* name;
    // What is served as the .sig for `body` signed by `ours` (or `theirs`); nullopt: no .sig at all.
    std::function<std::optional<std::string>(const std::string& body, const SigningKey& ours, const SigningKey& theirs)> sig;
    bool changed_after_signing = false;
    bool accepted = false;
};

class SignedManifests : public UpdateHost, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignedManifests, OnlyAManifestSignedWithTheBuiltInKeyCounts) {
    const auto& c = GetParam();
    const SigningKey ours, theirs;
    const std::string signed_body = manifest("2.2", release(), DIGEST, "10");
    const std::string served = c.changed_after_signing ? manifest("2.3", release(), DIGEST, "10") : signed_body;
    serve_manifest(served);
    if (auto sig = c.sig(signed_body, ours, theirs))
        server.routes().Get("/stable.json.sig", [sig = *sig](const httplib::Request&, httplib::Response& response) {
            response.set_content(sig, "text/plain");
        });
    start();
    network.public_key = ours.public_base64();
    if (c.accepted) {
        const auto offered = updater::check_for_update(8.0, network, Platform::Windows);
        ASSERT_TRUE(offered.has_value());
        EXPECT_EQ(offered->version, "2.2");
        return;
    }
    EXPECT_THROW(updater::check_for_update(8.0, network, Platform::Windows), updater::UpdateSignatureError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedManifests,
    ::testing::Values(
        SignatureCase{"good", [](auto& body, auto& ours, auto&) { return ours.sign_base64(body) + "\n"; }, false, true},
        SignatureCase{"changed_after_signing", [](auto& body, auto& ours, auto&) { return ours.sign_base64(body); }, true},
        SignatureCase{"another_key", [](auto& body, auto&, auto& theirs) { return theirs.sign_base64(body); }},
        SignatureCase{"missing", [](auto&, auto&, auto&) { return std::optional<std::string>(); }},
        SignatureCase{"empty", [](auto&, auto&, auto&) { return std::optional<std::string>(""); }},
        SignatureCase{"oversized", [](auto& body, auto& ours, auto&) { return ours.sign_base64(body) + std::string(1100, '\n'); }},
        SignatureCase{"not_base64", [](auto& body, auto& ours, auto&) { return "!" + ours.sign_base64(body).substr(1); }},
        SignatureCase{"short", [](auto& body, auto& ours, auto&) { return ours.sign_base64(body).substr(0, 44); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateKey, OnlyThirtyTwoBytesInCanonicalBase64AreAKey) {
    const SigningKey key;
    EXPECT_TRUE(updater::_decode_public_key(key.public_base64()).has_value());
    for (const char* bad : {"", "abc", "AAAA", "00eCHIV27/B5Dkd5G3Pp2mDMThGncQzOTyZi+SJ2zUp=",
                            "00eCHIV27/B5Dkd5G3Pp2mDMThGncQzOTyZi+SJ2zUo", "00eCHIV27/B5Dkd5G3Pp2mDMThGncQzOTyZi SJ2zUo="})
        EXPECT_FALSE(updater::_decode_public_key(bad).has_value()) << bad;
}

TEST_F(UpdateHost, AManifestOnePastTheLimitIsSeenAsTooLarge) {
    serve_manifest(padded_to(manifest("2.2", release(), DIGEST, "10"), 65537));
    start();
    EXPECT_EQ(error_of([&] { updater::check_for_update(8.0, network, Platform::Windows); }),
              "Некорректный размер файла обновления.");
}

struct DownloadCase {
    std::string name;
    std::string body;       // what the server sends
    long declared;          // its Content-Length; -1: none
    std::int64_t size;      // what the manifest says
    bool wrong_digest;
    std::string error;      // empty: verified
    std::vector<std::int64_t> progress;
};

class Download : public UpdateHost, public ::testing::WithParamInterface<DownloadCase> {};

constexpr std::int64_t MIB = 1048576;

TEST_P(Download, KeepsOnlyAVerifiedInstallerAndNeverAPartFile) {
    const auto& c = GetParam();
    serve_installer("/releases/TARVISK-Setup-2.2.0.exe", c.body, c.declared);
    start();
    fs::create_directories(folder);
    write_file(folder / "TARVISK-Setup-2.2.0.exe", "an earlier verified copy");
    write_file(folder / "TARVISK-Setup-2.2.0.exe.part", "left by a crash");
    const std::string expected = c.body.substr(0, static_cast<std::size_t>(c.size));
    updater::UpdateInfo info{"2.2.0", release(), c.wrong_digest ? DIGEST : sha256(expected), c.size, ""};
    std::vector<std::int64_t> progress;
    const std::string error = error_of([&] {
        const auto path = updater::download_update(
            info, [&](std::int64_t received, std::int64_t total) {
                EXPECT_EQ(total, c.size);
                progress.push_back(received);
            },
            20.0, network, Platform::Windows, folder);
        EXPECT_EQ(path, folder / "TARVISK-Setup-2.2.0.exe");
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(files(), std::vector<fs::path>{"TARVISK-Setup-2.2.0.exe"});
    EXPECT_EQ(read_file(folder / "TARVISK-Setup-2.2.0.exe"), c.error.empty() ? expected : "an earlier verified copy");
}

const std::string TWO_MIB_AND_A_BIT = std::string(2 * MIB + 10, 'z');
INSTANTIATE_TEST_SUITE_P(
    Cases, Download,
    ::testing::Values(
        DownloadCase{"declared", TWO_MIB_AND_A_BIT, long(2 * MIB + 10), 2 * MIB + 10, false, "", {MIB, 2 * MIB, 2 * MIB + 10}},
        DownloadCase{"streamed", TWO_MIB_AND_A_BIT, -1, 2 * MIB + 10, false, "", {MIB, 2 * MIB, 2 * MIB + 10}},
        DownloadCase{"declared_one_short", TWO_MIB_AND_A_BIT, long(2 * MIB + 9), 2 * MIB + 10, false,
                     "Размер установщика не совпадает с манифестом.", {}},
        DownloadCase{"one_byte_too_many", std::string(MIB + 1, 'z'), -1, MIB, false,
                     "Установщик превышает ожидаемый размер.", {MIB}},
        DownloadCase{"one_byte_too_few", std::string(MIB - 1, 'z'), -1, MIB, false, "Установщик загрузился не полностью.",
                     {MIB - 1}},
        DownloadCase{"wrong_digest", std::string(1000, 'z'), 1000, 1000, true, "Контрольная сумма установщика не совпадает.",
                     {1000}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateHost, RedirectsOnlyToAnotherReleaseAddress) {
    const std::string body(5000, 'r');
    server.routes().Get("/releases/TARVISK-Setup-2.2.0.exe", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/releases/mirror/TARVISK-Setup-2.2.0.exe");
    });
    serve_installer("/releases/mirror/TARVISK-Setup-2.2.0.exe", body, long(body.size()));
    server.routes().Get("/releases/TARVISK-Setup-2.3.0.exe", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("https://elsewhere.example/releases/TARVISK-Setup-2.3.0.exe");
    });
    server.routes().Get("/releases/TARVISK-Setup-2.4.0.exe", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/private/TARVISK-Setup-2.4.0.exe");
    });
    start();
    const auto path = updater::download_update({"2.2.0", release(), sha256(body), 5000, ""}, {}, 20.0, network,
                                               Platform::Windows, folder);
    EXPECT_EQ(read_file(path), body);
    for (const char* version : {"2.3.0", "2.4.0"}) {
        const std::string name = std::string("TARVISK-Setup-") + version + ".exe";
        EXPECT_EQ(error_of([&] {
                      updater::download_update({version, release(name), sha256(body), 5000, ""}, {}, 20.0, network,
                                               Platform::Windows, folder);
                  }),
                  "Ссылка на обновление не прошла проверку безопасности.");
    }
    EXPECT_EQ(error_of([&] {
                  updater::download_update({"2.5.0", release("TARVISK-Setup-2.5.0.exe"), sha256(body), 5000, ""}, {},
                                           20.0, network, Platform::Windows, folder);
              }),
              "Не удалось скачать обновление.");  // 404
    EXPECT_EQ(files(), std::vector<fs::path>{"TARVISK-Setup-2.2.0.exe"});
}

}  // namespace
