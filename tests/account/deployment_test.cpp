// The whole life of a session against the real local deployment, over HTTP.
//
// A restart of the launcher is a new process whose access-token slot is empty
// and whose only memory is the data directory; AccountHarness::restart() gives
// the commands exactly that (the slot emptied, the folder kept), so the tests
// can stay in one process with a configuration pointed at their deployment.

#include "account/session.hpp"
#include "harness.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <thread>
#include <vector>

namespace {

using av::testing::AccountHarness;
using av::testing::Deployment;
using av::testing::show;
using nlohmann::json;

std::string sign_in_args(const std::string& pseudo, const std::string& password, bool sign_up) {
    return json{{"pseudo", pseudo}, {"password", password}, {"signUp", sign_up}}.dump();
}

// The refresh token of a file in exactly the written form, or "" when the
// file has another form or another pseudo.
std::string saved_refresh(const std::string& bytes, const std::string& pseudo) {
    std::smatch m;
    static const std::regex form("pseudo=([^\r\n]*)\nrefresh=([^\r\n]+)\n");
    if (!std::regex_match(bytes, m, form) || m[1] != pseudo) return "";
    return m[2];
}

TEST(AccountLife, CreationSignInRestartRotationEditionAndSignOut) {
    Deployment deployment;
    AccountHarness h;
    h.point_at(deployment.api_url());

    // First start: nobody signed in, nothing asked.
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");

    // Account creation with a pseudo typed with blanks around it.
    EXPECT_EQ(show(h.run("sign_in", sign_in_args("  Vesper_9 ", "ashes-and-embers", true))), R"(ok:"Vesper_9")");
    auto first = saved_refresh(h.session_bytes(), "Vesper_9");
    ASSERT_FALSE(first.empty()) << h.session_bytes();
    EXPECT_EQ(show(h.run("edition")), R"(ok:"FREE")");
    auto changed = deployment.admin({"set-edition", "Vesper_9", "PREMIUM"});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(show(h.run("edition")), R"(ok:"PREMIUM")");

    // Restart: no access token until resume reaches the backend, which rotates
    // the refresh token and rewrites the file.
    h.restart();
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Vesper_9")");
    auto second = saved_refresh(h.session_bytes(), "Vesper_9");
    ASSERT_FALSE(second.empty()) << h.session_bytes();
    EXPECT_NE(second, first);
    EXPECT_EQ(show(h.run("edition")), R"(ok:"PREMIUM")");

    // Another restart renews again from the rewritten file.
    h.restart();
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Vesper_9")");
    auto third = saved_refresh(h.session_bytes(), "Vesper_9");
    EXPECT_NE(third, second);
    EXPECT_FALSE(third.empty());

    // A refresh token the deployment no longer accepts (rotated away): the
    // saved session is forgotten.
    h.restart();
    h.put_session("pseudo=Vesper_9\nrefresh=" + first + "\n");
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_FALSE(h.has_session_file());
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");

    // Signing in again with the password, the pseudo in another letter case:
    // the typed form is what the launcher keeps.
    EXPECT_EQ(show(h.run("sign_in", sign_in_args("vesper_9", "ashes-and-embers", false))), R"(ok:"vesper_9")");
    EXPECT_FALSE(saved_refresh(h.session_bytes(), "vesper_9").empty()) << h.session_bytes();
    EXPECT_EQ(show(h.run("edition")), R"(ok:"PREMIUM")");

    // Sign-out forgets both halves; the next start finds nobody.
    EXPECT_EQ(show(h.run("sign_out")), "ok:null");
    EXPECT_FALSE(h.has_session_file());
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
    h.restart();
    EXPECT_EQ(show(h.run("resume")), "ok:null");
}

// A refresh token serves one renewal. When a copy of the saved sign-in is
// renewed first (another computer, a stolen file), the owner's later resume is
// refused and the sign-in ends for both: the copy's renewed token stops
// serving as well.
TEST(AccountLife, ACopiedSignInEndsAtItsSecondRenewal) {
    Deployment deployment;
    AccountHarness h;
    h.point_at(deployment.api_url());
    ASSERT_EQ(show(h.run("sign_in", sign_in_args("Vesper_9", "ashes-and-embers", true))), R"(ok:"Vesper_9")");
    const std::string copied = h.session_bytes();

    h.restart();
    ASSERT_EQ(show(h.run("resume")), R"(ok:"Vesper_9")");  // the copy, renewed first
    const std::string renewed_copy = h.session_bytes();
    ASSERT_NE(renewed_copy, copied);
    ASSERT_EQ(show(h.run("edition")), R"(ok:"FREE")");

    h.restart();
    h.put_session(copied);  // the owner, second with the same token
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_FALSE(h.has_session_file());

    h.restart();
    h.put_session(renewed_copy);
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_FALSE(h.has_session_file());

    // The password still signs in.
    EXPECT_EQ(show(h.run("sign_in", sign_in_args("Vesper_9", "ashes-and-embers", false))), R"(ok:"Vesper_9")");
    EXPECT_EQ(show(h.run("edition")), R"(ok:"FREE")");
}

// Renewals at once with the same saved token, as several launchers holding a
// copy of one session file would send them: exactly one is answered with
// tokens, and the sign-in then serves nobody.
TEST(AccountLife, RenewalsAtOnceWithOneTokenRenewOnce) {
    Deployment deployment;
    AccountHarness h;
    h.point_at(deployment.api_url());
    ASSERT_EQ(show(h.run("sign_in", sign_in_args("Isarn", "watch-fire", true))), R"(ok:"Isarn")");
    const std::string saved = h.session_bytes();
    const std::string refresh = saved_refresh(saved, "Isarn");
    ASSERT_FALSE(refresh.empty());
    const std::string body =
        json{{"path", "auth:signIn"}, {"args", {{"refreshToken", refresh}}}, {"format", "json"}}.dump();
    std::vector<std::future<std::string>> renewals;
    for (int i = 0; i < 3; ++i) {
        renewals.push_back(std::async(std::launch::async, [&deployment, &body] {
            httplib::Client client(deployment.api_url());
            const auto r = client.Post("/api/action", body, "application/json");
            if (!r || r->status != 200) return std::string("transport failure");
            return json::parse(r->body).value("status", std::string("?"));
        }));
    }
    std::vector<std::string> outcomes;
    for (auto& r : renewals) outcomes.push_back(r.get());
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"error", "error", "success"}));
    h.restart();
    EXPECT_EQ(show(h.run("resume")), "ok:null");
}

TEST(AccountLife, DeploymentRefusalsReadAsTheirSentences) {
    Deployment deployment({.extra_args = {"--max-failures", "2"}});
    AccountHarness h;
    h.point_at(deployment.api_url());
    ASSERT_EQ(show(h.run("sign_in", sign_in_args("Corvin", "cinder-path", true))), R"(ok:"Corvin")");
    const std::string saved = h.session_bytes();
    const auto token = h.access_token();
    ASSERT_TRUE(token);

    struct Case {
        const char* label;
        std::string pseudo, password;
        bool sign_up;
        std::string expected;
    };
    const Case cases[] = {
        {"pseudo taken, other letter case", "corvin", "another-one", true, "Ce pseudo est déjà pris"},
        {"pseudo too short", "ab", "long-enough", true, "Un pseudo fait 3 à 16 lettres, chiffres, - ou _"},
        {"pseudo with a blank inside", "Cor vin", "long-enough", true,
         "Un pseudo fait 3 à 16 lettres, chiffres, - ou _"},
        {"password too short", "Maelis", "12345", true, "Un mot de passe fait 6 caractères minimum"},
        {"unknown account", "Nobody", "whatever1", false, "Pseudo ou mot de passe incorrect"},
        {"wrong password, first failure", "Corvin", "wrong-one", false, "Pseudo ou mot de passe incorrect"},
        {"wrong password, second failure", "Corvin", "wrong-two", false, "Pseudo ou mot de passe incorrect"},
        {"right password after too many failures", "Corvin", "cinder-path", false, "Trop d'essais : patientez un peu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(h.run("sign_in", sign_in_args(c.pseudo, c.password, c.sign_up))), "err:" + c.expected)
            << c.label;
        // A refusal changes neither half of the session.
        EXPECT_EQ(h.session_bytes(), saved) << c.label;
        EXPECT_EQ(h.access_token(), token) << c.label;
    }
}

TEST(AccountLife, ExpiredTokens) {
    Deployment deployment({.extra_args = {"--access-ttl", "2", "--refresh-ttl", "2"}});
    AccountHarness h;
    h.point_at(deployment.api_url());
    ASSERT_EQ(show(h.run("sign_in", sign_in_args("Ysolde", "lantern-44", true))), R"(ok:"Ysolde")");
    ASSERT_EQ(show(h.run("edition")), R"(ok:"FREE")");
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));  // both tokens outlive their two seconds

    // The deployment answers an unknown bearer with HTTP 401: a transport failure.
    EXPECT_EQ(show(h.run("edition")), "err:Convex injoignable : HTTP status client error (401 Unauthorized) for url (" +
                                          deployment.api_url() + "/api/query)");
    EXPECT_TRUE(h.access_token());
    h.restart();
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_FALSE(h.has_session_file());
}

TEST(AccountLife, UnreachableDeploymentKeepsTheSavedSignIn) {
    Deployment deployment;
    AccountHarness h;
    h.point_at(deployment.api_url());
    ASSERT_EQ(show(h.run("sign_in", sign_in_args("Isarn", "watch-fire", true))), R"(ok:"Isarn")");
    const std::string saved = h.session_bytes();
    deployment.stop();

    h.restart();
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Isarn")");
    EXPECT_EQ(h.session_bytes(), saved);
    EXPECT_EQ(h.access_token(), std::nullopt);
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
    EXPECT_EQ(show(h.run("sign_in", sign_in_args("Isarn", "watch-fire", false))),
              "err:Convex injoignable : error sending request for url (" + deployment.api_url() + "/api/action)");
    EXPECT_EQ(h.session_bytes(), saved);
}

}  // namespace
