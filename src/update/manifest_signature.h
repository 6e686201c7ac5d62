#pragma once
// Detached Ed25519 signatures over the update manifest's exact bytes. With
// a public key built in, a manifest counts only when `<manifest>.sig`
// beside it (the base64 of the 64-byte signature) verifies with that key,
// so whoever controls the update host alone cannot ship code.

#include <optional>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace updater {

// The build's public key (base64 of the 32 raw bytes); empty in development builds.
extern const char* const UPDATE_PUBLIC_KEY;
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 1024;

// A manifest whose signature is missing, malformed or made by another key.
class UpdateSignatureError : public UpdateError {
public:
    using UpdateError::UpdateError;
};

// The 32 raw bytes of a base64 Ed25519 public key; nothing for any other text.
std::optional<std::string> _decode_public_key(std::string_view base64);

// Throws UpdateSignatureError unless `signature_file` (the .sig body)
// verifies over `manifest` with `public_key_base64`.
void _verify_manifest_signature(std::string_view manifest, std::string_view signature_file,
                                std::string_view public_key_base64);

}  // namespace updater
