#pragma once
// Digests, random tokens and password hashes of the local deployment.

#include <expected>
#include <string>
#include <string_view>

namespace av::deploy {

// Must succeed once before any other function of this header is used.
std::expected<void, std::string> init_crypto();

// The SHA-256 of some bytes, lower-case hex (platform/sha256.hpp computes it).
std::string sha256_hex(std::string_view bytes);

// A new 256-bit random token as URL-safe base64 text without padding.
std::string new_token();
// What is stored of a token: its SHA-256, hex. The token itself never is.
std::string token_digest(std::string_view token);

std::string base64(std::string_view bytes);

// Argon2id hashes (libsodium's interactive limits). At most a few hashes run at
// once, whatever the number of request threads, to bound memory.
std::expected<std::string, std::string> hash_password(std::string_view password);
bool verify_password(const std::string& stored_hash, std::string_view password);

}  // namespace av::deploy
