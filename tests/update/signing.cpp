/*
 * Makes minisign key pairs and signatures by running the minisign program, and converts to and
 * from base64 with libsodium. A key pair is created with its object and lives in that object's
 * folder. Signing writes a file beside the signed one, and the text getters return the base64 of
 * such a whole file. A failed command or bad base64 throws, so a test stops there instead of going
 * on with broken data.
 */
#include "signing.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace av::update::test {

std::string base64(std::string_view bytes) {
    const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // drop the terminating NUL
    return out;
}

std::string unbase64(std::string_view text) {
    // Decoded bytes never outnumber the base64 characters, so the text's size is always room
    // enough.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    // The first nullptr means that no characters are skipped, so a newline in the text is an
    // error. The second makes leftover characters after the base64 an error too.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("bad base64 in test data");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// dir_ is declared before the two paths and so is built first, which lets them use it. -W makes a
// key without a password, so signing never waits for input.
SigningKey::SigningKey() : public_(dir_.path() / "key.pub"), secret_(dir_.path() / "key.sec") {
    const auto r = av::testing::run_host_process(
        {"minisign", "-G", "-W", "-p", av::testing::host_path(public_), "-s", av::testing::host_path(secret_)});
    if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.err + r.out);
}

std::string SigningKey::public_key_base64() const { return base64(av::testing::read_file(public_)); }

std::filesystem::path SigningKey::sign(const std::filesystem::path& file, bool legacy,
                                       const std::string& trusted_comment) const {
    std::filesystem::path sig = file;
    // Appends to the name and keeps the extension: setup.exe gives setup.exe.minisig.
    sig += ".minisig";
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       av::testing::host_path(secret_),
                                  "-m",       av::testing::host_path(file),
                                  "-x",       av::testing::host_path(sig),
                                  "-t",       trusted_comment};
    // Position 2 is just behind "minisign" and "-S".
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    const auto r = av::testing::run_host_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.err + r.out);
    return sig;
}

std::string SigningKey::signature_base64(const std::filesystem::path& file, bool legacy) const {
    return base64(av::testing::read_file(sign(file, legacy)));
}

}  // namespace av::update::test
