// The support chat's rules without a window: the server address, replies, files.
#include <gtest/gtest.h>

#include "fakes/https_server.h"
#include "support/support_chat_api.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using support_chat::_resolve_api_base;

TEST(SupportApiBase, DevelopmentRunsTakeHttpsOnlyPackagedBuildsNeverLook) {
    const std::string production = support_chat::PRODUCTION_API_BASE;
    EXPECT_EQ(_resolve_api_base(false, std::nullopt), production);
    EXPECT_EQ(_resolve_api_base(false, std::string("   ")), production);
    EXPECT_EQ(_resolve_api_base(false, std::string(" https://127.0.0.1:9443/api/v1// ")), "https://127.0.0.1:9443/api/v1");
    EXPECT_EQ(_resolve_api_base(false, std::string("HTTPS://host/api/v1")), "HTTPS://host/api/v1");
    for (const char* refused : {"http://127.0.0.1/api/v1", "ftp://host", "127.0.0.1:9443"}) {
        try {
            _resolve_api_base(false, std::string(refused));
            ADD_FAILURE() << refused;
        } catch (const support_chat::ConfigError& e) {
            EXPECT_STREQ(e.what(), "TARVISK_API_BASE принимается только по https — http отключён намеренно");
        }
    }
    EXPECT_EQ(_resolve_api_base(true, std::string("http://anything")), production);
    EXPECT_EQ(production.rfind("https://", 0), 0u);
    EXPECT_TRUE(QString::fromStdString(production).endsWith("/api/v1"));
}

TEST(SupportReplies, MessagesAreAListOfObjectsWithDefaultsAndCleanTexts) {
    const auto messages = support_chat::thread_messages(json::parse(
        R"({"messages": [{"author": "user", "body": "Вопрос"}, {}, {"author": 5, "body": "a\u0000b\u202Ec\nd"}]})"));
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[1].author, "bot");
    EXPECT_EQ((*messages)[1].body, "");
    EXPECT_EQ((*messages)[2].author, "bot");
    EXPECT_EQ((*messages)[2].body, "abc\nd");  // controls and direction overrides dropped, the line break kept
    EXPECT_TRUE(support_chat::thread_messages(json::parse(R"({})"))->empty());
    EXPECT_FALSE(support_chat::thread_messages(json::parse(R"({"messages": {"a": 1}})")));
    EXPECT_FALSE(support_chat::thread_messages(json::parse(R"({"messages": [1, 2]})")));
    const auto long_body = support_chat::thread_messages(json{{"messages", {{{"body", std::string(20000, 'x')}}}}});
    EXPECT_EQ((*long_body)[0].body.size(), support_chat::MAX_MESSAGE_CHARACTERS);
    EXPECT_EQ(support_chat::shown_author("assistant"), "Специалист");
    EXPECT_EQ(support_chat::shown_author("owner"), "Владелец");
    EXPECT_EQ(support_chat::shown_author("Мария"), "Мария");
}

// A reply of nothing but "[" cost the JSON library gigabytes: nesting past
// any real answer is refused before the library sees it.
TEST(SupportReplies, AReplyNestedBeyondAnyRealAnswerIsRefused) {
    test_support::TempDir tmp;
    fakes::HttpsServer server(tmp.path());
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    server.routes().Get("/support/thread", [&](const httplib::Request& request, httplib::Response& response) {
        const bool plain = request.get_param_value("id") == "1";
        response.set_content(plain ? std::string(R"({"messages": [{"body": "Ответ"}]})")
                                   : R"({"messages": [{"body": "Ответ"}], "extra": )" + deep + "}",
                             "application/json");
    });
    server.start();
    const support_chat::Endpoint endpoint{server.base(), test_support::utf8(server.ca_file())};
    ASSERT_TRUE(support_chat::fetch_thread(endpoint, 1).has_value());
    EXPECT_FALSE(support_chat::fetch_thread(endpoint, 2).has_value());
}

TEST(SupportReplies, CleaningKeepsJoinedEmojiAndCutsBetweenWholeCharacters) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // 👨‍👩‍👧
    EXPECT_EQ(support_chat::clean_server_text(family, 100), family);
    // The cap falls inside the emoji: it goes whole, the text before it stays.
    EXPECT_EQ(support_chat::clean_server_text("ab" + family, 5), "ab");
    EXPECT_EQ(support_chat::clean_server_text("ab" + family, 2 + family.size()), "ab" + family);
    const QString accented = QString("e") + QChar(0x0301);  // é as a letter and its accent
    EXPECT_EQ(support_chat::clean_server_text("x" + accented, 2), "x");
    // Half a surrogate pair is garbage, not a character.
    EXPECT_EQ(support_chat::clean_server_text(QString("a") + QChar(0xD83D) + "b", 10), "ab");
    EXPECT_EQ(support_chat::clean_server_text(QString("a") + QChar(0x2066) + "b" + QChar(0x200E), 10), "ab");
}

TEST(SupportFiles, ImagesBySuffixSizesInTheNoteAndPackingReadsTheWholeFile) {
    EXPECT_TRUE(support_chat::is_image_path("/tmp/Фото.JPG"));
    EXPECT_TRUE(support_chat::is_image_path("a.webp"));
    EXPECT_FALSE(support_chat::is_image_path("a.heic"));
    EXPECT_FALSE(support_chat::is_image_path("png"));
    EXPECT_EQ(support_chat::too_large_note(10485761),
              "Файл больше 10 МБ — такой не отправится. Этот весит 10.0 МБ.");
    test_support::TempDir tmp;
    const std::string content("\x00\x01 binary \xFF", 12);
    test_support::write_file(tmp / "log.bin", content);
    const auto packed = support_chat::_stub_pack_attachment({QString::fromStdString((tmp / "log.bin").string()), "log.bin",
                                                             12, false});
    ASSERT_TRUE(packed);
    EXPECT_EQ((*packed)["name"], "log.bin");
    EXPECT_EQ((*packed)["size"], 12);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString((*packed)["content_base64"].get<std::string>())).toStdString(),
              content);
    EXPECT_FALSE(support_chat::_stub_pack_attachment({QString::fromStdString((tmp / "gone").string()), "gone", 1, false}));
}

}  // namespace
