// Accounts over the real function API: creation and its refusals, sign-in, the
// attempt limit, token rotation and expiry, the edition.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "serve_process.hpp"
#include "testing.hpp"

namespace {

using av::deploy::testing::call;
using av::deploy::testing::password_args;
using av::deploy::testing::Reply;
using nlohmann::json;

av::testing::Deployment::Options serving_with(std::vector<std::string> args) { return {std::move(args)}; }

std::string error_text(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("status", ""), "error") << r.body;
    return r.json.value("errorMessage", "");
}

json tokens_of(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("status", ""), "success") << r.body;
    return r.json.contains("value") ? r.json["value"].value("tokens", json()) : json();
}

Reply sign(const std::string& api, const std::string& flow, const std::string& pseudo, const std::string& password) {
    return call(api, "action", "auth:signIn", password_args(flow, pseudo, password));
}

std::string edition(const std::string& api, const std::string& token) {
    auto r = call(api, "query", "profile:me", json::object(), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["value"].value("edition", "");
}

TEST(DeploymentAccounts, AccountCreationRefusesBadPseudosPasswordsAndTakenPseudos) {
    av::testing::Deployment d;
    auto created = tokens_of(sign(d.api_url(), "signUp", "Alice", "secret12"));
    ASSERT_TRUE(created.is_object());

    struct Case {
        std::string pseudo, password, expected;
    };
    const Case cases[] = {
        {"ab", "secret12", "BadPseudo"},
        {"seventeen-chars-x", "secret12", "BadPseudo"},
        {"", "secret12", "BadPseudo"},
        {"two words", "secret12", "BadPseudo"},
        {"\xC3\xA9lodie", "secret12", "BadPseudo"},
        {"a'; DROP TABLE users;--", "secret12", "BadPseudo"},
        {"x' OR '1'='1", "secret12", "BadPseudo"},
        {"Bruno", "12345", "BadPassword"},
        {"Bruno", "", "BadPassword"},
        // Five characters in ten bytes: the length counts characters.
        {"Bruno", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "BadPassword"},
        // Over 256 bytes: a slow hash is not fed megabytes.
        {"Bruno", std::string(257, 'p'), "BadPassword"},
        {"Bruno", std::string(64 * 1024, 'p'), "BadPassword"},
        {"Alice", "another1", "already exists"},
        {"ALICE", "another1", "already exists"},
        {"alice", "another1", "already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pseudo " + c.pseudo + ", password " + c.password.substr(0, 40));
        EXPECT_NE(error_text(sign(d.api_url(), "signUp", c.pseudo, c.password)).find(c.expected), std::string::npos);
    }

    // Nothing of the above changed the accounts: Alice keeps her password, Bruno does not exist.
    EXPECT_TRUE(tokens_of(sign(d.api_url(), "signIn", "Alice", "secret12")).is_object());
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Bruno", "12345")), "InvalidAccountId");
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Alice", std::string(64 * 1024, 'p'))), "InvalidSecret");

    // The limits themselves are accepted.
    for (auto [pseudo, password] :
         {std::pair{"abc", std::string("123456")},
          std::pair{"Sixteen_Chars-16", std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")},
          std::pair{"Long_Password", std::string(256, 'p')}}) {
        SCOPED_TRACE(pseudo);
        EXPECT_TRUE(tokens_of(sign(d.api_url(), "signUp", pseudo, password)).is_object());
    }
}

TEST(DeploymentAccounts, SignInChecksThePasswordAndTheProfileTellsTheEdition) {
    av::testing::Deployment d;
    auto first = tokens_of(sign(d.api_url(), "signUp", "Alice", "secret12"));
    ASSERT_TRUE(first.is_object());
    ASSERT_TRUE(first["token"].is_string());
    ASSERT_TRUE(first["refreshToken"].is_string());
    EXPECT_EQ(first["token"].get<std::string>().size(), 43u);  // 256 bits, base64url
    EXPECT_NE(first["token"], first["refreshToken"]);

    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Alice", "secret13")), "InvalidSecret");
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Nobody", "secret12")), "InvalidAccountId");
    auto second = tokens_of(sign(d.api_url(), "signIn", "aLiCe", "secret12"));
    ASSERT_TRUE(second.is_object());
    EXPECT_NE(second["token"], first["token"]);

    EXPECT_EQ(edition(d.api_url(), second["token"]), "FREE");
    auto set = d.admin({"set-edition", "ALICE", "PREMIUM"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(edition(d.api_url(), second["token"]), "PREMIUM");
    EXPECT_EQ(edition(d.api_url(), first["token"]), "PREMIUM");

    EXPECT_NE(d.admin({"set-edition", "Nobody", "ADMIN"}).exit_code, 0);
    EXPECT_NE(d.admin({"set-edition", "Alice", "GOLD"}).exit_code, 0);
    EXPECT_EQ(edition(d.api_url(), second["token"]), "PREMIUM");

    // Without a token the profile is refused in an envelope, not by HTTP.
    auto anonymous = call(d.api_url(), "query", "profile:me", json::object());
    EXPECT_FALSE(error_text(anonymous).empty());
    // The account's secrets are never echoed.
    EXPECT_EQ(anonymous.body.find("secret12"), std::string::npos);
}

TEST(DeploymentAccounts, RepeatedFailuresLockTheAccountUntilTheWindowPasses) {
    av::testing::Deployment d(serving_with({"--max-failures", "3"}));
    ASSERT_TRUE(tokens_of(sign(d.api_url(), "signUp", "Bob", "secret12")).is_object());
    ASSERT_TRUE(tokens_of(sign(d.api_url(), "signUp", "Carol", "secret12")).is_object());

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Bob", "wrong-pass")), "InvalidSecret");
    // Now even the right password is refused, in any letter case of the pseudo.
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Bob", "secret12")), "TooManyFailedAttempts");
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "BOB", "secret12")), "TooManyFailedAttempts");
    // Other accounts are not affected.
    EXPECT_TRUE(tokens_of(sign(d.api_url(), "signIn", "Carol", "secret12")).is_object());
    // A success clears the failures before it.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Carol", "wrong-pass")), "InvalidSecret");
        EXPECT_TRUE(tokens_of(sign(d.api_url(), "signIn", "Carol", "secret12")).is_object());
    }
    // Guessing pseudos is limited the same way.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Ghost", "whatever1")), "InvalidAccountId");
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Ghost", "whatever1")), "TooManyFailedAttempts");
}

TEST(DeploymentAccounts, FailuresOlderThanTheWindowNoLongerCount) {
    // Unknown pseudos: their refusals need no password hashing, so the failures
    // surely fall inside the window whatever the machine's load.
    av::testing::Deployment d(serving_with({"--max-failures", "2", "--failure-window", "2"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Ghost", "whatever1")), "InvalidAccountId");
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Ghost", "whatever1")), "TooManyFailedAttempts");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(error_text(sign(d.api_url(), "signIn", "Ghost", "whatever1")), "InvalidAccountId");
}

TEST(DeploymentAccounts, RefreshTokensRotateAndServeOnce) {
    av::testing::Deployment d;
    auto first = tokens_of(sign(d.api_url(), "signUp", "Erin", "secret12"));
    ASSERT_TRUE(first.is_object());
    auto renewal = [&](const json& refresh) {
        return call(d.api_url(), "action", "auth:signIn", {{"refreshToken", refresh}});
    };
    auto renew = [&](const json& refresh) { return tokens_of(renewal(refresh)); };
    auto refused = [&](const json& refresh) { return error_text(renewal(refresh)); };
    auto second = renew(first["refreshToken"]);
    ASSERT_TRUE(second.is_object());
    EXPECT_NE(second["refreshToken"], first["refreshToken"]);
    EXPECT_NE(second["token"], first["token"]);
    EXPECT_EQ(edition(d.api_url(), second["token"]), "FREE");

    EXPECT_EQ(refused("not-a-token"), "InvalidRefreshToken");
    EXPECT_EQ(refused(second["token"]), "InvalidRefreshToken");  // an access token is no refresh token
    auto third = renew(second["refreshToken"]);
    ASSERT_TRUE(third.is_object());

    auto wrong_type = call(d.api_url(), "action", "auth:signIn", {{"refreshToken", 42}});
    EXPECT_NE(error_text(wrong_type).find("ArgumentValidationError"), std::string::npos);
    auto fourth = renew(third["refreshToken"]);
    ASSERT_TRUE(fourth.is_object());
    EXPECT_EQ(edition(d.api_url(), fourth["token"]), "FREE");
}

TEST(DeploymentAccounts, ASecondUseOfARefreshTokenEndsItsSignIn) {
    av::testing::Deployment d;
    auto owner = tokens_of(sign(d.api_url(), "signUp", "Erin", "secret12"));
    auto elsewhere = tokens_of(sign(d.api_url(), "signIn", "Erin", "secret12"));
    ASSERT_TRUE(owner.is_object());
    ASSERT_TRUE(elsewhere.is_object());
    auto renewal = [&](const json& refresh) {
        return call(d.api_url(), "action", "auth:signIn", {{"refreshToken", refresh}});
    };
    // A copy renewed first, the owner second.
    auto copy = tokens_of(renewal(owner["refreshToken"]));
    ASSERT_TRUE(copy.is_object());
    EXPECT_EQ(error_text(renewal(owner["refreshToken"])), "InvalidRefreshToken");
    EXPECT_EQ(error_text(renewal(copy["refreshToken"])), "InvalidRefreshToken");
    for (const auto& token : {owner["token"], copy["token"]}) {
        EXPECT_EQ(call(d.api_url(), "query", "profile:me", json::object(), token.get<std::string>()).status, 401);
    }
    // The account's other sign-in goes on.
    EXPECT_EQ(edition(d.api_url(), elsewhere["token"]), "FREE");
    EXPECT_TRUE(tokens_of(renewal(elsewhere["refreshToken"])).is_object());
}

TEST(DeploymentAccounts, AccessAndRefreshTokensExpire) {
    av::testing::Deployment d(serving_with({"--access-ttl", "2", "--refresh-ttl", "5"}));
    auto first = tokens_of(sign(d.api_url(), "signUp", "Frank", "secret12"));
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(edition(d.api_url(), first["token"]), "FREE");

    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(call(d.api_url(), "query", "profile:me", json::object(), first["token"].get<std::string>()).status, 401);
    // The refresh token outlives the access token and gives a working one.
    auto second = tokens_of(call(d.api_url(), "action", "auth:signIn", {{"refreshToken", first["refreshToken"]}}));
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(edition(d.api_url(), second["token"]), "FREE");

    std::this_thread::sleep_for(std::chrono::milliseconds(5300));
    EXPECT_EQ(error_text(call(d.api_url(), "action", "auth:signIn", {{"refreshToken", second["refreshToken"]}})),
              "InvalidRefreshToken");
}

}  // namespace
