// Errors in the words a user reads: one errno reads the same at an open, at a
// switch and at a loss; only a refused permission at an open says more.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "errors.h"
#include "node_checks.h"

namespace port {
namespace {

TEST(ErrorWords, EachErrorInTheWordsOfALine) {
    const std::pair<int, const char*> cases[] = {
        {EBUSY, "in use by another program"},
        {ENOENT, "no such device"},
        {ENXIO, "no such device"},
        {ENODEV, "no such device"},
        {EIO, "input/output error"},
        {EACCES, "permission denied"},
        {EPROTO, "protocol error"},
    };
    for (const auto& [error, words] : cases) EXPECT_EQ(errorWords(error), words) << error;
}

// A node as stat gives it: owned by root and the group gid, with mode's
// permission bits.
struct stat nodeOf(gid_t gid, mode_t mode) {
    struct stat node {};
    node.st_mode = S_IFCHR | mode;
    node.st_gid = gid;
    return node;
}

TEST(OpenErrorWords, AdvisesJoiningTheGroupOnlyWhereThatHelps) {
    const group* owner = ::getgrgid(20);
    const std::string name = owner ? owner->gr_name : "20";
    const std::string advice = "permission denied; the user must be in the group '" + name +
                               "' that owns the device (then log in again)";
    struct Case {
        const char* what;
        int error;
        struct stat node;
        std::string words;
    };
    const Case cases[] = {
        {"the group may read and write", EACCES, nodeOf(20, 0660), advice},
        {"the same from a call that says EPERM", EPERM, nodeOf(20, 0660), advice},
        {"the group may only read", EACCES, nodeOf(20, 0640), "permission denied"},
        {"the group is root's", EACCES, nodeOf(0, 0660), "permission denied"},
        {"any other error reads as it does at a loss", EIO, nodeOf(20, 0660), errorWords(EIO)},
        {"a busy device", EBUSY, nodeOf(20, 0660), "in use by another program"},
    };
    for (const Case& c : cases) EXPECT_EQ(openErrorWords(c.error, c.node), c.words) << c.what;
}

}  // namespace
}  // namespace port
