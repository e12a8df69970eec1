#pragma once

// Points the library's UUCP lock files (PORT_LOCK_DIR) at a folder of the test
// program's own, so no test touches /run/lock, and fails the run when a lock
// file is left behind: every port the library opened must have been released.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testsupport {

class ScratchLockDir : public ::testing::Environment {
public:
    void SetUp() override {
        char pathTemplate[] = "/tmp/linetester-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pathTemplate), nullptr);
        path_ = pathTemplate;
        ::setenv("PORT_LOCK_DIR", path_.c_str(), 1);
    }
    void TearDown() override {
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            left += entry.path().filename().string() + " ";
        EXPECT_EQ(left, "") << "lock files left behind";
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// For test programs that keep gtest_main: registered before it runs the tests.
inline ScratchLockDir* registerScratchLockDir() {
    return static_cast<ScratchLockDir*>(::testing::AddGlobalTestEnvironment(new ScratchLockDir));
}

}  // namespace testsupport
