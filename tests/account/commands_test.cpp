// The account commands against a scripted backend: what they send, and what
// they make of the answers the local deployment never gives.

#include "account/commands.hpp"
#include "account/session.hpp"
#include "account/account.hpp"
#include "harness.hpp"
#include "platform/os_error.hpp"
#include "scripted_backend.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A folder nothing can be written into or removed from: read-only for a user,
// immutable for the superuser, whom permission bits do not bind.
class LockedFolder {
public:
    // Taking the folder changes nothing yet; the lock begins with set().
    explicit LockedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Lifts on every way out, including the early return of a failed ASSERT, so a test does not
    // leave behind a folder that cannot be cleaned up.
    ~LockedFolder() { lift(); }
    // Returns whether the lock holds, so callers must assert it. Only the superuser's path can
    // answer false; for other users a failed permission change throws instead.
    bool set() {
        if (superuser_) {
            // Private first, as the launcher leaves its data folder: the
            // folder is the player's, only what is in it cannot change.
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
            immutable_.emplace(folder_);
            return immutable_->set();
        }
        // Read and execute stay, so the session file inside can still be opened and read. What
        // fails is creating, renaming or removing an entry, which needs write permission on the
        // folder.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        return true;
    }
    // May be called more than once: tests lift early to inspect the outcome, and the destructor
    // then lifts again.
    void lift() {
        // The immutable flag must go before the permissions change, since an immutable folder
        // refuses chmod even to the superuser. Errors of that change are dropped because this also
        // runs in the destructor, where a throw would end the process.
        immutable_.reset();
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    }
    // The errno a write into the folder gets.
    int refusal() const { return superuser_ ? EPERM : EACCES; }

private:
    std::filesystem::path folder_;
    // The effective user decides, as that is the identity the kernel checks. set() and refusal()
    // both branch on this one value, so the expected errno always belongs to the lock in use.
    bool superuser_ = ::geteuid() == 0;
    std::optional<av::testing::Immutable> immutable_;
};
#endif

using av::testing::AccountHarness;
using av::testing::failure_envelope;
using av::testing::RecordedRequest;
using av::testing::ScriptedBackend;
using av::testing::ScriptedReply;
using av::testing::show;
using av::testing::success_envelope;
using nlohmann::json;

// The value of a successful sign-in or renewal, and the fixture's default answer. Tests that
// script nothing therefore expect "R-new" in the session file and "A-new" in the slot.
const std::string tokens_value = R"({"tokens":{"refreshToken":"R-new","token":"A-new"},"userId":"u1"})";

// Calls the mapping directly, with no backend. Several texts match more than one rule, so the
// table fixes the order of the rules as well as their sentences.
TEST(MapSignInError, RulesApplyInOrder) {
    const std::string taken = "Ce pseudo est déjà pris";
    const std::string bad_pseudo = "Un pseudo fait 3 à 16 lettres, chiffres, - ou _";
    const std::string bad_password = "Un mot de passe fait 6 caractères minimum";
    const std::string too_many = "Trop d'essais : patientez un peu";
    const std::string wrong = "Pseudo ou mot de passe incorrect";
    struct Case {
        const char* text;
        bool sign_up;
        const std::string& expected;
    };
    // For a creation, a refusal naming neither "Bad..." nor "TooMany..." reads as a taken pseudo:
    // "Server Error" gives `taken` when signing up but `wrong` when signing in. "BadSomething"
    // escapes that reading without matching a specific rule, so it falls through to `wrong`.
    const Case cases[] = {
        {"Account already exists", false, taken},
        {"Account already exists", true, taken},
        {"BadPseudo; Account already exists", true, taken},  // rule 1 before rule 3
        {"Server Error", true, taken},                       // creation: any other refusal
        {"", true, taken},
        {"Server Error", false, wrong},  // sign-in: the same text
        {"BadPseudo", true, bad_pseudo},
        {"BadPseudo", false, bad_pseudo},
        {"BadPassword", true, bad_password},
        {"Uncaught Error: BadPassword at x", false, bad_password},
        {"BadPseudo BadPassword", false, bad_pseudo},  // rule 3 before rule 4
        {"TooManyFailedAttempts", true, too_many},
        {"TooManyFailedAttempts", false, too_many},
        {"BadPassword TooManyFailedAttempts", false, bad_password},
        {"TooManyRequests", true, wrong},  // "TooMany" blocks rule 2 but is not rule 5
        {"BadSomething", true, wrong},
        {"already Exists", false, wrong},  // case-sensitive
        {"badpseudo", false, wrong},
        {"InvalidSecret", false, wrong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av::account::map_sign_in_error(c.text, c.sign_up), c.expected) << c.text << " signUp=" << c.sign_up;
    }
}

// Joins a harness that runs the commands with a backend whose answer each test sets. The same
// reply serves every request until script() replaces it, so a test must script before it runs the
// command concerned.
class AccountCommands : public ::testing::Test {
protected:
    // Every request is answered by `reply`, which a test may change.
    void SetUp() override { h.point_at(backend.url()); }

    // Returns a copy made under the lock, so a reply being replaced is never sent half old and
    // half new.
    ScriptedReply answer(const RecordedRequest&) {
        std::lock_guard guard(reply_lock);
        return reply;
    }
    // Status and body change together under one lock. Most refusals are scripted with status 200,
    // because the backend reports them inside the envelope; another status tests the transport
    // path.
    void script(int status, std::string body) {
        std::lock_guard guard(reply_lock);
        reply = {status, std::move(body)};
    }

    AccountHarness h;
    std::mutex reply_lock;
    ScriptedReply reply{200, success_envelope(tokens_value)};
    // Keep this member last. Its handler reaches reply and reply_lock through `this`, so both must
    // be constructed before it and destroyed after it.
    ScriptedBackend backend{[this](const RecordedRequest& r) { return answer(r); }};
};

TEST_F(AccountCommands, SignInSendsTrimmedPseudoUnchangedPasswordAndFlowWithoutCredential) {
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":" \u00A0Alice\t ","password":" p w ","signUp":true})")),
              R"(ok:"Alice")");
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"aLiCe","password":"x","signUp":false})")), R"(ok:"aLiCe")");
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/action");
    // Compared as text, not as parsed JSON. The keys stand in alphabetical order because
    // nlohmann::json sorts object keys by default.
    EXPECT_EQ(requests[0].body,
              R"({"args":{"params":{"flow":"signUp","password":" p w ","pseudo":"Alice"},"provider":"password"},)"
              R"("format":"json","path":"auth:signIn"})");
    EXPECT_EQ(requests[0].authorization, std::nullopt);
    EXPECT_EQ(json::parse(requests[1].body)["args"]["params"]["flow"], "signIn");
    // The pseudo is the typed one, not anything the backend returns.
    EXPECT_EQ(h.session_bytes(), "pseudo=aLiCe\nrefresh=R-new\n");
    // Two sign-ins ran in a row, and the second replaced the whole session: the file names "aLiCe"
    // with no trace of "Alice".
    EXPECT_EQ(h.access_token(), "A-new");
}

TEST_F(AccountCommands, ArgumentsAreCheckedBeforeAnyRequest) {
    // The error must name both the missing argument and the command, which is what the two
    // searches below look for.
    auto missing = h.run("sign_in", R"({"pseudo":"Alice","password":"secret1"})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("signUp"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("sign_in"), std::string::npos) << missing.error();
    auto wrong_type = h.run("sign_in", R"({"pseudo":7,"password":"secret1","signUp":false})");
    ASSERT_FALSE(wrong_type);
    EXPECT_NE(wrong_type.error().find("pseudo"), std::string::npos) << wrong_type.error();
    // The default reply would have signed the player in, so no request and no file together show
    // that the arguments were refused before anything was sent.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(h.has_session_file());
}

TEST_F(AccountCommands, BackendRefusalsAreTranslatedAndChangeNothing) {
    // Seeds both halves of an earlier session with values no scripted answer contains, so a write
    // to either the file or the slot would show.
    h.put_session("pseudo=Old\nrefresh=old\n");
    h.slot().store(json::parse(R"({"tokens":{"token":"kept"}})"));
    struct Case {
        std::string envelope;
        bool sign_up;
        std::string expected;
    };
    const Case cases[] = {
        // A refusal the deployment never words this way: creation reads it as a taken pseudo.
        {failure_envelope("Uncaught Error: Server Error"), true, "Ce pseudo est déjà pris"},
        {failure_envelope("Uncaught Error: Server Error"), false, "Pseudo ou mot de passe incorrect"},
        {failure_envelope("TooManyRequests"), true, "Pseudo ou mot de passe incorrect"},
        {failure_envelope("BadPseudo; Account already exists"), true, "Ce pseudo est déjà pris"},
        // errorData that is a string joins the text the mapping reads.
        {R"({"status":"error","errorMessage":"Uncaught","errorData":"BadPassword"})", false,
         "Un mot de passe fait 6 caractères minimum"},
        // A success whose tokens carry no refresh token.
        {success_envelope(R"({"tokens":null})"), false, "Pseudo ou mot de passe incorrect"},
        {success_envelope(R"({"tokens":{"token":"A","refreshToken":7}})"), true, "Pseudo ou mot de passe incorrect"},
        {success_envelope("null"), false, "Pseudo ou mot de passe incorrect"},
        // Tokens holding a character that cannot stand in a request header do not fit either.
        {success_envelope(R"({"tokens":{"token":"A","refreshToken":"R\r\nX-Injected: 1"}})"), false,
         "Pseudo ou mot de passe incorrect"},
        {success_envelope(R"({"tokens":{"token":"A\nX-Injected: 1","refreshToken":"R"}})"), false,
         "Pseudo ou mot de passe incorrect"},
        {success_envelope(R"({"tokens":{"token":"A\u0000B","refreshToken":"R"}})"), true,
         "Pseudo ou mot de passe incorrect"},
        {success_envelope(R"({"tokens":{"token":"A","refreshToken":"R\u007f"}})"), false,
         "Pseudo ou mot de passe incorrect"},
    };
    for (const auto& c : cases) {
        script(200, c.envelope);
        std::string args = json{{"pseudo", "Alice"}, {"password", "secret1"}, {"signUp", c.sign_up}}.dump();
        EXPECT_EQ(show(h.run("sign_in", args)), "err:" + c.expected) << c.envelope;
        // The session is seeded once, before the loop, so each refusal must leave it whole for the
        // next case as well.
        EXPECT_EQ(h.session_bytes(), "pseudo=Old\nrefresh=old\n") << c.envelope;
        EXPECT_EQ(h.access_token(), "kept") << c.envelope;
    }
}

TEST_F(AccountCommands, StatusFiveHundredIsATransportFailureEvenWithAnEnvelope) {
    // With status 200 this envelope would read as a taken pseudo. The status is judged first, so
    // its text never reaches the mapping.
    script(500, failure_envelope("Account already exists"));
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":true})")),
              "err:Convex injoignable : HTTP status server error (500 Internal Server Error) for url (" +
                  backend.url() + "/api/action)");
    EXPECT_FALSE(h.has_session_file());

    // resume keeps the player signed in offline: same pseudo, same file, slot untouched.
    h.put_session("pseudo=Alice\r\nrefresh=R-old\r\n");
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Alice")");
    // The \r\n endings prove that the file was not rewritten: a saved session ends its lines with
    // \n alone.
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\r\nrefresh=R-old\r\n");
    EXPECT_EQ(h.access_token(), std::nullopt);
    // The backend still answers 500, yet the error is not a transport one: without an access
    // token, edition stops before sending.
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");

    // With a token in the slot the same command does reach the backend and meets the 500, this
    // time on the query route.
    h.slot().store(json::parse(R"({"tokens":{"token":"A"}})"));
    EXPECT_EQ(show(h.run("edition")),
              "err:Convex injoignable : HTTP status server error (500 Internal Server Error) for url (" +
                  backend.url() + "/api/query)");
    // A transport failure says nothing about the token, so the token stays.
    EXPECT_EQ(h.access_token(), "A");
}

TEST_F(AccountCommands, ResumeSendsOnlyTheSavedRefreshTokenAndRewritesTheFile) {
    // The reader accepts either line order and blanks around names and values. Only the first "="
    // separates, so the "==" that ends the token is part of it.
    h.put_session("refresh = R-old==\npseudo = Alice \n");
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Alice")");
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/action");
    // The saved pseudo is not sent; it serves only for the answer to the page and for the
    // rewritten file.
    EXPECT_EQ(requests[0].body, R"({"args":{"refreshToken":"R-old=="},"format":"json","path":"auth:signIn"})");
    EXPECT_EQ(requests[0].authorization, std::nullopt);
    // The rewrite uses the one written form: pseudo first, no blanks, and the new refresh token in
    // place of the spent one.
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-new\n");
    EXPECT_EQ(h.access_token(), "A-new");
}

TEST_F(AccountCommands, ResumeWithoutASavedSessionAsksNothing) {
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    // The empty first pseudo makes the session unreadable, and the valid line after it does not
    // rescue it.
    h.put_session("pseudo=\npseudo=Alice\nrefresh=R\n");
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    EXPECT_TRUE(h.has_session_file());  // an unreadable session is left alone
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(AccountCommands, ResumeForgetsARefusedOrEmptyRenewal) {
    // Refusals and successes without a usable pair of tokens end alike. In the "Mallory" case the
    // line break would otherwise put a second pseudo line into the session file.
    const std::string envelopes[] = {
        failure_envelope("Invalid refresh token"),
        success_envelope(R"({"tokens":null})"),
        success_envelope(R"({"tokens":{"token":"A-only"}})"),
        success_envelope("{}"),
        // A renewal whose tokens could not stand in a request header does not fit.
        success_envelope(R"({"tokens":{"token":"A","refreshToken":"R\npseudo=Mallory"}})"),
        success_envelope(R"({"tokens":{"token":"A\r\nX-Injected: 1","refreshToken":"R-new"}})"),
    };
    for (const auto& envelope : envelopes) {
        script(200, envelope);
        // Put back in every round, because the round before removed it.
        h.put_session("pseudo=Alice\nrefresh=R-old\n");
        h.slot().store(json::parse(R"({"tokens":{"token":"kept"}})"));
        EXPECT_EQ(show(h.run("resume")), "ok:null") << envelope;
        EXPECT_FALSE(h.has_session_file()) << envelope;
        // Forgetting here concerns the file only. Unlike sign_out, resume leaves a token already
        // in the slot where it is.
        EXPECT_EQ(h.access_token(), "kept") << envelope;
    }
}

TEST_F(AccountCommands, RenewalWithoutAnAccessTokenSavesTheFileAndEmptiesTheSlot) {
    // A refresh token alone is enough for a renewal to count. The reverse, an access token without
    // a refresh token, makes resume forget the session.
    script(200, success_envelope(R"({"tokens":{"refreshToken":"R2","token":null}})"));
    h.slot().store(json::parse(R"({"tokens":{"token":"old"}})"));
    h.put_session("pseudo=Alice\nrefresh=R1\n");
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Alice")");
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R2\n");
    // The old token must not outlive the renewal: the slot takes over the new tokens as they are,
    // even when they hold no access token.
    EXPECT_EQ(h.access_token(), std::nullopt);
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
}

TEST_F(AccountCommands, EditionSendsTheTokenAndReadsTheEditionOrFree) {
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
    EXPECT_TRUE(backend.requests().empty());
    h.slot().store(json::parse(R"({"tokens":{"token":"A.b-c"}})"));
    struct Case {
        std::string envelope;
        std::string expected;
    };
    // A success gives the edition only when its value is an object with a string there; the bare
    // string "ADMIN" gives FREE. A status other than exactly "success" is an error, so "Success"
    // fails with an empty text, having no errorMessage. A string errorData follows the message
    // after a blank, giving "M D", while an object is left out.
    const Case cases[] = {
        {success_envelope(R"({"edition":"PREMIUM"})"), R"(ok:"PREMIUM")"},
        {success_envelope(R"({"edition":"GOLD"})"), R"(ok:"GOLD")"},
        {success_envelope(R"({"edition":null})"), R"(ok:"FREE")"},
        {success_envelope("{}"), R"(ok:"FREE")"},
        {success_envelope(R"({"edition":3})"), R"(ok:"FREE")"},
        {success_envelope("null"), R"(ok:"FREE")"},
        {success_envelope(R"("ADMIN")"), R"(ok:"FREE")"},
        {R"({"status":"success"})", R"(ok:"FREE")"},
        // Backend errors pass unchanged, with a string errorData appended.
        {failure_envelope("Unauthenticated: sign in first"), "err:Unauthenticated: sign in first"},
        {R"({"status":"error","errorMessage":"M","errorData":"D"})", "err:M D"},
        {R"({"status":"error","errorMessage":"M","errorData":{"code":1}})", "err:M"},
        {R"({"status":"Success"})", "err:"},
        // An unreadable body is a transport failure.
        {"", "err:Convex injoignable : error decoding response body"},
    };
    for (const auto& c : cases) {
        script(200, c.envelope);
        EXPECT_EQ(show(h.run("edition")), c.expected) << c.envelope;
    }
    // The list was still empty after the first, refused call, so every request seen here comes
    // from the table.
    for (const auto& request : backend.requests()) {
        EXPECT_EQ(request.path, "/api/query");
        EXPECT_EQ(request.body, R"({"args":{},"format":"json","path":"profile:me"})");
        EXPECT_EQ(request.authorization, "Bearer A.b-c");
    }
    // Neither backend errors nor the unreadable body cost the player the token, even when the
    // error says "Unauthenticated".
    EXPECT_EQ(h.access_token(), "A.b-c");
}

TEST_F(AccountCommands, SignOutForgetsEverything) {
    EXPECT_EQ(show(h.run("sign_out")), "ok:null");  // nothing to forget
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":false})")), R"(ok:"Alice")");
    ASSERT_TRUE(h.has_session_file());
    EXPECT_EQ(show(h.run("sign_out")), "ok:null");
    EXPECT_FALSE(h.has_session_file());
    EXPECT_EQ(h.access_token(), std::nullopt);
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");
    EXPECT_EQ(show(h.run("resume")), "ok:null");
    // The one request is the sign-in. After the sign-out, edition lacks a token and resume lacks a
    // file, so those two ask nothing either.
    EXPECT_EQ(backend.requests().size(), 1u);  // the backend is not told
}

// A session file that stays would sign the player back in at the next start:
// the sign-out says so, the slot emptied all the same.
#ifndef _WIN32
// Folders that permission bits or chattr +i lock; Wine enforces no access rights.
TEST_F(AccountCommands, SignOutThatCannotRemoveTheSessionSaysSo) {
    // Signing in comes before the lock, as it has to write the session file into the folder.
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":false})")), R"(ok:"Alice")");
    LockedFolder locked(h.data());
    ASSERT_TRUE(locked.set());
    auto refused = h.run("sign_out");
    // Lifted before any check, so the state is read, and the second sign-out run, in a folder that
    // works again.
    locked.lift();
    EXPECT_EQ(show(refused), "err:La session ne peut être supprimée : " + av::os_error_text(locked.refusal()));
    EXPECT_EQ(h.access_token(), std::nullopt);
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-new\n");

    // The failed attempt left the file but no token; a repeated sign-out must still find and
    // remove that file.
    EXPECT_EQ(show(h.run("sign_out")), "ok:null");
    EXPECT_FALSE(h.has_session_file());
}
#endif

// sign_out removes a file; a folder of that name is nobody's session.
TEST_F(AccountCommands, SignOutLeavesAFolderOfTheSessionsName) {
    // An empty folder is the harder case: std::filesystem::remove would delete it without
    // complaint, whereas it refuses one that holds a file.
    for (const char* inside : {"", "kept.txt"}) {
        std::filesystem::create_directories(h.session_file());
        if (*inside) av::testing::write_file(h.session_file() / inside, "x");
        EXPECT_EQ(show(h.run("sign_out")), "ok:null") << inside;
        EXPECT_TRUE(std::filesystem::is_directory(h.session_file())) << inside;
        if (*inside) {
            EXPECT_TRUE(std::filesystem::exists(h.session_file() / inside));
        }
        // Clears the name for the next round, which must start from its own folder.
        std::filesystem::remove_all(h.session_file());
    }
}

// A backend that accepts the call and then goes quiet fails the call once the
// stall limit has passed: resume keeps the player signed in offline.
TEST_F(AccountCommands, AQuietBackendIsAnUnreachableOne) {
    // The first server sends nothing at all. The second promises 500 bytes of body and stops after
    // four, so the stall limit has to cover the reading of the body as well as the wait for
    // headers.
    for (const std::string& answer :
         {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"st")}) {
        SCOPED_TRACE(answer);
        av::testing::RawServer quiet(answer, std::chrono::seconds(15));
        h.point_at(quiet.url());
        // One second is far below the fifteen given to the server, so it is the launcher's limit
        // that ends the call.
        h.config().backend_stall = std::chrono::seconds(1);
        // The wording tells where the silence fell: before the headers the error names the URL,
        // within the body it does not.
        const std::string stalled =
            answer.empty() ? "operation timed out (nothing received for 1 s) for url (" + quiet.url() + "/api/action)"
                           : "operation timed out while reading a body from connection (nothing received for 1 s)";
        EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":false})")),
                  "err:Convex injoignable : " + stalled);
        h.put_session("pseudo=Alice\nrefresh=R-old\n");
        EXPECT_EQ(show(h.run("resume")), R"(ok:"Alice")");
        EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-old\n");
    }
}

TEST_F(AccountCommands, SaveFailureRejectsAndKeepsTheSlot) {
    h.slot().store(json::parse(R"({"tokens":{"token":"kept"}})"));
    // A regular file where a parent folder should be makes the data folder impossible to create.
    // This needs no permission bits, so the test also runs on Windows.
    av::testing::write_file(h.home() / "blocker", "x");
    h.use_data(h.home() / "blocker" / "Ashen Vigil");
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":true})")),
              "err:" + av::os_error_text(av::testing::kNotAFolder));
    // The backend had accepted the sign-in, so "A-new" was at hand. The slot may change only once
    // the file is saved; otherwise the page would be signed in with a session the next start
    // cannot find.
    EXPECT_EQ(h.access_token(), "kept");
}

#ifndef _WIN32
// Folders that permission bits or chattr +i lock; Wine enforces no access rights.
TEST_F(AccountCommands, ResumeThatCannotRewriteTheFileRejectsAndKeepsTheSlot) {
    h.put_session("pseudo=Alice\nrefresh=R-old\n");
    LockedFolder locked(h.data());
    ASSERT_TRUE(locked.set());
    // The default reply grants the renewal, so the only thing that can fail here is the writing of
    // the file.
    auto result = h.run("resume");
    locked.lift();
    EXPECT_EQ(show(result), "err:La session ne peut être gardée : " + av::os_error_text(locked.refusal()));
    // The refused write must not cut short or empty the file that was there.
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-old\n");
    // The slot was empty before and stays so: the renewed access token is dropped when its refresh
    // token could not be saved.
    EXPECT_EQ(h.access_token(), std::nullopt);
}
#endif

TEST_F(AccountCommands, UnreachableBackend) {
    // Here the connection itself fails, so the error speaks of sending the request, not of a
    // status or a time limit.
    av::testing::RefusingPort port;
    h.point_at(port.url());
    EXPECT_EQ(show(h.run("sign_in", R"({"pseudo":"Alice","password":"secret1","signUp":false})")),
              "err:Convex injoignable : error sending request for url (" + port.url() + "/api/action)");
    EXPECT_FALSE(h.has_session_file());

    h.put_session("pseudo=Alice\nrefresh=R-old\n");
    EXPECT_EQ(show(h.run("resume")), R"(ok:"Alice")");
    EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-old\n");
    // The offline resume returned the pseudo without any access token, so edition is refused
    // before it tries the network.
    EXPECT_EQ(show(h.run("edition")), "err:Non connecté");

    // A token put in by hand takes edition past that check and on to the unreachable port.
    h.slot().store(json::parse(R"({"tokens":{"token":"A"}})"));
    EXPECT_EQ(show(h.run("edition")),
              "err:Convex injoignable : error sending request for url (" + port.url() + "/api/query)");
}

// Commands of the page running at once: the slot and the file stay whole.
TEST_F(AccountCommands, ConcurrentCommandsKeepSlotAndFileWhole) {
    std::vector<std::thread> threads;
    std::atomic<int> odd{0};
    // Threads 1 and 3 ask for the edition ten times each. Threads 0 and 2 sign out at i = 0, 3, 6
    // and 9 and sign in at the other six, so the slot fills and empties while it is being read.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string name = t % 2 ? "edition" : (i % 3 ? "sign_in" : "sign_out");
                auto r = name == "sign_in" ? h.run(name, R"({"pseudo":"Alice","password":"secret1","signUp":false})")
                                           : h.run(name);
                // An edition call may find the slot full or empty, so both answers are right. With
                // a token it reads "FREE", because the default reply carries no edition.
                bool fine = name == "sign_in"    ? show(r) == R"(ok:"Alice")"
                            : name == "sign_out" ? show(r) == "ok:null"
                                                 : (show(r) == "err:Non connecté" || show(r) == R"(ok:"FREE")");
                // Threads only count; the one expectation follows once they have all been joined.
                if (!fine) ++odd;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(odd.load(), 0);
    // Every sign-in receives the same tokens, so a file that stands has exactly this content;
    // anything else would be a mixed or partial write.
    if (h.has_session_file()) {
        EXPECT_EQ(h.session_bytes(), "pseudo=Alice\nrefresh=R-new\n");
    }
}

}  // namespace
