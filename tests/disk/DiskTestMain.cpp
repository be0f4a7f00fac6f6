// The full-disk tests' main: GoogleTest inside the tmpfs sandbox.
#include <gtest/gtest.h>

#include "TmpfsSandbox.h"

int main(int argc, char** argv) {
    return belvix::testing::runInTmpfsSandbox(argc, argv, [](int count, char** args) {
        ::testing::InitGoogleTest(&count, args);
        return RUN_ALL_TESTS();
    });
}
