#include <gtest/gtest.h>

#include <cstring>

#include "sandbox.hpp"

// Listing the tests (ctest's discovery at build time) needs no sandbox; running them does.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing) qrlabel::testing::enterSandbox();
    return RUN_ALL_TESTS();
}
