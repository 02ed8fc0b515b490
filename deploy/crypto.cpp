#include "crypto.hpp"

#include "platform/sha256.hpp"

#include <array>
#include <semaphore>
#include <exception>

#include <sodium.h>

namespace av::deploy {
namespace {

// Argon2id at the interactive limits takes 64 MiB per hash.
std::counting_semaphore<4> hashing_slots{4};

struct HashingSlot {
    HashingSlot() { hashing_slots.acquire(); }
    ~HashingSlot() { hashing_slots.release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
};

std::string to_base64(const unsigned char* data, std::size_t size, int variant) {
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace

std::expected<void, std::string> init_crypto() {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
    return {};
}

std::string sha256_hex(std::string_view bytes) {
    auto sha = platform::Sha256::start();
    // Only fails when out of memory; there is no sound way to continue then.
    if (!sha) std::terminate();
    sha->update(bytes);
    return sha->finish_hex();
}

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token = to_base64(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

std::string token_digest(std::string_view token) { return sha256_hex(token); }

std::string base64(std::string_view bytes) {
    return to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     sodium_base64_VARIANT_ORIGINAL);
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    HashingSlot slot;
    if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::unexpected(std::string("password hashing ran out of memory"));
    return std::string(out.data());
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
    HashingSlot slot;
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace av::deploy
