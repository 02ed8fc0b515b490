// The main of the test programs whose tasks run without an application
// context: the program owns a runtime and an HTTP engine for all its tests, as
// the context owns them in the launcher, and stops them in the same order.

#include "lib/runtime.hpp"
#include "net/http.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    av::rt::Runtime runtime;
    av::http::Engine http;
    const int status = RUN_ALL_TESTS();
    runtime.stop();
    return status;
}
