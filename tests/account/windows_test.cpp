// The session file on Windows, where another program holding it open can
// stand in the way of its replacement. Run under Wine.

#include "account/session.hpp"
#include "platform/windows.hpp"
#include "testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Saves a session, opens the session file through a second handle, saves again and checks which
// refresh token the file then holds. One test has another thread close the handle after 150 ms and
// expects the new token; the other closes it once the second save has returned and expects an
// error and the old token.
class WindowsSession : public ::testing::Test {
protected:
    av::testing::TempDir home_;
    av::Paths paths_ = av::paths_in(home_.path() / "Ashen Vigil");
};

TEST_F(WindowsSession, AFileHeldForAMomentIsReplacedOnceLetGo) {
    ASSERT_TRUE(av::account::save_session(paths_, "Alice", "r1"));
    // FILE_SHARE_DELETE is left out: while this handle is open, Windows lets others read and write
    // the file, but not delete it or rename another over it.
    HANDLE held = ::CreateFileW(paths_.session.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread letting_go([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::CloseHandle(held);
    });
    auto saved = av::account::save_session(paths_, "Alice", "r2");
    // Joined before the next assertion, which returns on failure: destroying a thread still
    // joinable would end the program.
    letting_go.join();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(av::testing::read_file(paths_.session), "pseudo=Alice\nrefresh=r2\n");
}

TEST_F(WindowsSession, AFileHeldForGoodKeepsTheOldSession) {
    ASSERT_TRUE(av::account::save_session(paths_, "Alice", "r1"));
    HANDLE held = ::CreateFileW(paths_.session.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto saved = av::account::save_session(paths_, "Alice", "r2");
    ::CloseHandle(held);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("La session ne peut être gardée : ")) << saved.error();
    auto loaded = av::account::load_session(paths_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->refresh, "r1");
}

}  // namespace
