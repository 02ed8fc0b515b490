/*
 * Checks how minisign public keys and signatures are decoded, and that tampered input is refused
 * by the verifier and by the install step alike. A suite-wide fixture holds two key pairs and one
 * file to sign; the tests take key and signature text from them as base64 of a whole minisign
 * file. Forged variants are made by decoding such text, changing a line or its bytes, and encoding
 * it again. Every forgery goes to verify_minisign first and then to install, and both must give
 * the same error text. The fixture's members are static and shared between tests, so a test must
 * not change them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "signing.hpp"
#include "platform/files.hpp"
#include "testing.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace {

using av::update::test::base64;
using av::update::test::SigningKey;
using av::update::test::unbase64;

// Splits at newlines and drops them. A final newline adds no empty last line, so "a\nb\n" gives
// "a" and "b", while an empty line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        // Without a further newline nl is npos, and nl - start is still a huge count, which substr
        // cuts down to the rest of the text.
        lines.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// Ends the last line with a newline too, so it exactly undoes lines_of for text that ended in one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Applies `edit` to the decoded bytes of line `index` of a base64 minisign file.
std::string edit_line_bytes(const std::string& file_b64, std::size_t index,
                            const std::function<void(std::string&)>& edit) {
    auto lines = lines_of(unbase64(file_b64));
    // The line is base64 inside a file that is base64 itself, so two layers come off here and go
    // back on in reverse order below. An index past the last line throws from at() instead of
    // editing nothing.
    std::string raw = unbase64(lines.at(index));
    edit(raw);
    lines.at(index) = base64(raw);
    return base64(join_lines(lines));
}

// Works on whole lines, so a test can add, remove or shorten them. Unlike in edit_line_bytes, the
// lines are handed over still in their own base64.
std::string edit_lines(const std::string& file_b64, const std::function<void(std::vector<std::string>&)>& edit) {
    auto lines = lines_of(unbase64(file_b64));
    edit(lines);
    return base64(join_lines(lines));
}

class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Making a key pair runs the minisign program, so both pairs are made once for the suite
        // and not again for each test.
        trusted_ = new SigningKey();
        other_ = new SigningKey();
        dir_ = new av::testing::TempDir();
        const std::string content = "MZ pretend setup program \x00\x01\x02 with some bytes";
        file_ = dir_->path() / "setup.exe";
        av::testing::write_file(file_, content);
        // The same bytes as in the file: signing takes the file by its path, while the verifier
        // takes the data from memory.
        data_ = content;
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete other_;
        delete dir_;
    }
    static SigningKey* trusted_;
    static SigningKey* other_;
    static av::testing::TempDir* dir_;
    static std::filesystem::path file_;
    static std::string data_;
};
SigningKey* Minisign::trusted_ = nullptr;
SigningKey* Minisign::other_ = nullptr;
av::testing::TempDir* Minisign::dir_ = nullptr;
std::filesystem::path Minisign::file_;
std::string Minisign::data_;

TEST_F(Minisign, PublicKeyTextIsTheWholePubFile) {
    const std::string pub = trusted_->public_key_base64();
    // 152 base64 characters are 38 groups of four and stand for 112 to 114 bytes, which is the
    // comment line and the key line together.
    EXPECT_EQ(pub.size(), 152u);
    const auto key = av::update::decode_public_key(pub);
    ASSERT_TRUE(key) << key.error();
    // The comment line of the .pub file names the key id the way we print it.
    EXPECT_NE(av::testing::read_file(trusted_->public_key()).find(av::update::key_id_text(key->key_id)),
              std::string::npos);
    // minisign writes the number without leading zeros (one key in sixteen starts with one).
    EXPECT_EQ(av::update::key_id_text({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}), "123456789ABCDEF");
    // The id's bytes are stored lowest first, so the last byte, 0xA0, gives the leading digits.
    // Zeros inside the number must stay; just those in front are dropped.
    EXPECT_EQ(av::update::key_id_text({0x10, 0, 0, 0, 0, 0, 0, 0xA0}), "A000000000000010");
    EXPECT_EQ(av::update::key_id_text({}), "0");
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
    for (const bool legacy : {false, true}) {
        // Both rounds sign the same file and so write the same .minisig path. That works because
        // the text is read back at once, before the next round replaces the file.
        const std::string sig = trusted_->signature_base64(file_, legacy);
        const auto decoded = av::update::decode_signature(sig);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->prehashed, !legacy);
        EXPECT_EQ(decoded->trusted_comment, "ashen vigil launcher test");
        const auto ok = av::update::verify_minisign(data_, sig, trusted_->public_key_base64());
        EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
}

TEST_F(Minisign, RefusesEveryForgery) {
    const std::string pub = trusted_->public_key_base64();
    const std::string good = trusted_->signature_base64(file_);
    const std::string good_legacy = trusted_->signature_base64(file_, true);
    const std::string foreign = other_->signature_base64(file_);
    const std::string flipped_data = [] {
        std::string d = data_;
        // Flipping one bit keeps the length, so the refusal has to come from the content.
        d[d.size() / 2] ^= 0x01;
        return d;
    }();
    const std::string own_key_id = unbase64(lines_of(unbase64(good))[1]).substr(2, 8);

    // error_part is the piece of the message that shows which check refused the input. A forgery
    // stopped by a different check than the intended one therefore fails the test.
    struct Forgery {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
        const char* error_part;
    };
    // The expected texts also pin the order of the checks. A foreign signature is stopped by its
    // key id, and once our id is pasted in, by the signature check. A flipped byte in the
    // signature is reported as a file mismatch, so the file is checked before the global
    // signature. Cutting four characters from the signature line leaves valid base64 for 72 of its
    // 74 bytes, hence "wrong length" and not a base64 error.
    const Forgery forgeries[] = {
        {"signed with another key", data_, foreign, pub, "not with the trusted key"},
        {"another key's signature with our key id", data_,
         edit_line_bytes(foreign, 1, [&](std::string& raw) { raw.replace(2, 8, own_key_id); }), pub,
         "does not match the downloaded file"},
        {"flipped byte in the file", flipped_data, good, pub, "does not match the downloaded file"},
        {"flipped byte in the file, legacy signature", flipped_data, good_legacy, pub,
         "does not match the downloaded file"},
        {"flipped byte in the signature", data_, edit_line_bytes(good, 1, [](std::string& raw) { raw[40] ^= 0x20; }),
         pub, "does not match the downloaded file"},
        {"flipped byte in the trusted comment", data_,
         edit_lines(good, [](std::vector<std::string>& l) { l[2][l[2].size() - 1] ^= 0x01; }), pub, "global signature"},
        {"flipped byte in the global signature", data_,
         edit_line_bytes(good, 3, [](std::string& raw) { raw[10] ^= 0x01; }), pub, "global signature"},
        {"signature base64 truncated by one character", data_, good.substr(0, good.size() - 1), pub, "base64"},
        {"signature base64 truncated by a group", data_, good.substr(0, good.size() - 4), pub, "signature"},
        {"signature base64 padded", data_, good + "=", pub, "base64"},
        {"signature base64 with a group after the padding", data_, good + "AAAA", pub, "base64"},
        {"signature file with an extra line", data_,
         edit_lines(good, [](std::vector<std::string>& l) { l.emplace_back("extra"); }), pub,
         "not a minisign signature file"},
        {"public key base64 truncated", data_, good, pub.substr(0, pub.size() - 1), "base64"},
        {"public key base64 padded", data_, good, pub + "==", "base64"},
        {"signature line base64 truncated", data_,
         edit_lines(good, [](std::vector<std::string>& l) { l[1].resize(l[1].size() - 4); }), pub, "wrong length"},
        {"wrong algorithm tag", data_, edit_line_bytes(good, 1, [](std::string& raw) { raw[1] = 'X'; }), pub,
         "unsupported signature algorithm"},
        {"prehashed signature relabelled as legacy", data_,
         edit_line_bytes(good, 1, [](std::string& raw) { raw[1] = 'd'; }), pub, "does not match the downloaded file"},
        {"public key with another algorithm", data_, good,
         edit_line_bytes(pub, 1, [](std::string& raw) { raw[1] = 'D'; }), "not an Ed25519 key"},
        {"missing trusted comment line", data_,
         edit_lines(good, [](std::vector<std::string>& l) { l.erase(l.begin() + 2); }), pub,
         "not a minisign signature file"},
        {"missing global signature line", data_, edit_lines(good, [](std::vector<std::string>& l) { l.pop_back(); }),
         pub, "not a minisign signature file"},
        {"missing untrusted comment line", data_,
         edit_lines(good, [](std::vector<std::string>& l) { l.erase(l.begin()); }), pub,
         "not a minisign signature file"},
        {"missing key line", data_, good, edit_lines(pub, [](std::vector<std::string>& l) { l.pop_back(); }),
         "not a minisign public key file"},
        {"signature where the key belongs", data_, good, good, "not a minisign public key file"},
        {"empty signature", data_, "", pub, "empty"},
    };
    av::testing::TempDir tmp;
    av::testing::EnvGuard env;
#ifdef _WIN32
    env.set("TMP", av::platform::path_utf8_lossy(tmp.path()));
#else
    // Points the temporary folder at an empty one of our own, so that anything install writes
    // shows up in the is_empty checks below.
    env.set("TMPDIR", tmp.path().string());
#endif
    for (const auto& f : forgeries) {
        const auto result = av::update::verify_minisign(f.data, f.signature, f.key);
        ASSERT_FALSE(result) << f.name;
        EXPECT_NE(result.error().find(f.error_part), std::string::npos) << f.name << ": " << result.error();

        // The installation step refuses it too, before writing or starting anything.
        av::update::Settings settings;
        settings.public_key = f.key;
        av::update::Update update;
        update.signature = f.signature;
        bool hook_ran = false;
        const av::update::InstallHooks hooks{[&] { hook_ran = true; }, [&] { hook_ran = true; }};
        const auto installed = av::update::install(settings, update, f.data, hooks);
        ASSERT_FALSE(installed) << f.name;
        // The same text means install stopped at the verification, not at some later step that
        // happened to fail.
        EXPECT_EQ(installed.error(), result.error()) << f.name;
        EXPECT_FALSE(hook_ran) << f.name;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << f.name;
    }

    av::update::Settings settings;
    settings.public_key = pub;
    av::update::Update update;
    update.signature = good;
#ifndef _WIN32
    // The genuine package goes through to the start, which this system refuses
    // (on Windows the self-update check under Wine starts a real installer).
    bool written_at_start = false;
    // The first hook runs between writing the package and starting it, so it is the one moment
    // when the written file can be observed.
    const av::update::InstallHooks hooks{[&] { written_at_start = !std::filesystem::is_empty(tmp.path()); }, {}};
    const auto installed = av::update::install(settings, update, data_, hooks);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("cannot be started on this system"), std::string::npos) << installed.error();
    EXPECT_TRUE(written_at_start);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // and removed once the start failed
#endif

    // A launcher built without a key accepts nothing.
    settings.public_key.clear();
    // is_empty throws for a folder that does not exist, so the folder is made again after it is
    // cleared.
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directory(tmp.path());
    // The signature and the data are still the genuine ones, so the missing key is the one reason
    // left to refuse.
    const auto unkeyed = av::update::install(settings, update, data_, {});
    ASSERT_FALSE(unkeyed);
    EXPECT_EQ(unkeyed.error(), "no public key is configured to verify updates");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
