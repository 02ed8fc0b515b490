#pragma once
// Key pairs and signatures made by the real minisign tool, for the tests.

#include <filesystem>
#include <string>
#include <string_view>

#include "testing.hpp"

namespace av::update::test {

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

// An unencrypted minisign key pair in a folder of its own.
class SigningKey {
public:
    SigningKey();
    // Base64 text of the whole .pub file, as the launcher is configured with it.
    std::string public_key_base64() const;
    // Signs `file` (prehashed unless `legacy`) with `trusted_comment` and
    // returns the .minisig path.
    std::filesystem::path sign(const std::filesystem::path& file, bool legacy = false,
                               const std::string& trusted_comment = "ashen vigil launcher test") const;
    // Base64 text of the whole .minisig file of `file`.
    std::string signature_base64(const std::filesystem::path& file, bool legacy = false) const;
    const std::filesystem::path& secret_key() const { return secret_; }
    const std::filesystem::path& public_key() const { return public_; }

private:
    av::testing::TempDir dir_;
    std::filesystem::path public_;
    std::filesystem::path secret_;
};

}  // namespace av::update::test
