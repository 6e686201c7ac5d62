#include "update/manifest_signature.h"

#include <QByteArray>

#include "core/net_loader.h"

namespace updater {
namespace {

constexpr const char* SIGNATURE_REFUSED = "Подпись файла обновления не прошла проверку.";
constexpr std::size_t ED25519_KEY_BYTES = 32;
constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// Strict base64: the standard alphabet, canonical padding, nothing else but
// a final line break.
std::optional<std::string> strict_base64(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        const bool padding = c == '=' && i + 2 >= text.size();
        if (!alphabet && !padding) return std::nullopt;
        if (c != '=' && i > 0 && text[i - 1] == '=') return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // Re-encoding must give the same text: no ignored bits in the last character.
    if (decoded.decoded.toBase64() != QByteArray(text.data(), static_cast<qsizetype>(text.size()))) return std::nullopt;
    return decoded.decoded.toStdString();
}

}  // namespace

std::optional<std::string> _decode_public_key(std::string_view base64) {
    auto raw = strict_base64(base64);
    if (!raw || raw->size() != ED25519_KEY_BYTES) return std::nullopt;
    return raw;
}

void _verify_manifest_signature(std::string_view manifest, std::string_view signature_file,
                                std::string_view public_key_base64) {
    const auto key_bytes = _decode_public_key(public_key_base64);
    if (!key_bytes) throw UpdateSignatureError("Ключ проверки обновлений некорректен.");
    if (signature_file.size() > MAX_SIGNATURE_BYTES) throw UpdateSignatureError(SIGNATURE_REFUSED);
    const auto signature = strict_base64(signature_file);
    if (!signature || signature->size() != ED25519_SIGNATURE_BYTES) throw UpdateSignatureError(SIGNATURE_REFUSED);

    bool verified = false;
    try {
        verified = net_loader::lease()->verify_ed25519(*key_bytes, manifest, *signature);
    } catch (const http::Error&) {
        // Without the library nothing is verified, and nothing unverified counts.
    }
    if (!verified) throw UpdateSignatureError(SIGNATURE_REFUSED);
}

}  // namespace updater
