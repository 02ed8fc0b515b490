#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace av::update {

// A minisign public key, read from the base64 text of a whole minisign .pub
// file (an untrusted comment line, then the key line).
struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// A minisign signature, read from the base64 text of a whole .minisig file
// (untrusted comment, signature line, trusted comment, global signature).
struct Signature {
    bool prehashed = true;  // "ED": signs the BLAKE2b-512 digest; "Ed": signs the bytes
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_text);
std::expected<Signature, std::string> decode_signature(std::string_view base64_text);

// Checks, in this order: the key id, the signature over the data (or over its
// BLAKE2b-512 digest), the global signature over signature + trusted comment.
std::expected<void, std::string> verify(std::string_view data, const Signature& signature, const PublicKey& key);

// Decodes both texts and verifies; any decoding or verification failure is an error.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                                 std::string_view public_key_base64);

// Key ids as minisign prints them (upper-case hex of the little-endian number, no leading zeros).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace av::update
