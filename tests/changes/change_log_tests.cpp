// The change log's rows, and what it says when the file cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "change_log.h"
#include "read_file.h"

namespace {

using linetester::ChangeLog;

// Checks ChangeLog through its formatters, localTime and row, and through open, write and
// writePort on real files. Tests that compare time text hold a TimeZone, so the result does not
// depend on the machine's own zone. File tests get a scratch directory from LogFile and read the
// log back from disk. Failures that need a special file system are provoked in a forked child with
// its own mounts, which sends back one string: the parent compares that, because an expectation
// failing in the child would not count in the parent.
constexpr std::int64_t kSecond = 1'000'000'000;
// 2026-12-15 10:53:12.123456789 UTC
constexpr std::int64_t kMoment = 1'797'331'992 * kSecond + 123'456'789;

// Sets TZ for one scope and puts the previous state back. TZ belongs to the whole process, so
// nested instances must end in reverse order, as scoped objects do.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; localtime_r is not required to look at it
        // again by itself.
        tzset();
    }
    ~TimeZone() {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

struct ZoneCase {
    const char* zone;  // POSIX form, so no time zone files are needed
    const char* text;
};

TEST(ChangeLog, LocalTimeHasMicrosecondsAndTheOffset) {
    // POSIX zones count the other way round from the printed offset: the number is added to local
    // time to reach UTC. "NST3:30" is therefore behind UTC, 10:53 becomes 07:23 and the offset
    // reads -03:30.
    const ZoneCase cases[] = {
        {"UTC0", "2026-12-15T10:53:12.123456+00:00"},
        {"CET-1", "2026-12-15T11:53:12.123456+01:00"},
        {"EST5", "2026-12-15T05:53:12.123456-05:00"},
        {"IST-5:30", "2026-12-15T16:23:12.123456+05:30"},
        {"NST3:30", "2026-12-15T07:23:12.123456-03:30"},
    };
    for (const ZoneCase& c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(ChangeLog::localTime(kMoment), c.text) << c.zone;
    }
    TimeZone utc("UTC0");
    EXPECT_EQ(ChangeLog::localTime(1'797'331'992 * kSecond), "2026-12-15T10:53:12.000000+00:00");
    // Digits below a microsecond are cut, not rounded: rounding would carry this into second 13.
    EXPECT_EQ(ChangeLog::localTime(1'797'331'992 * kSecond + 999'999'999),
              "2026-12-15T10:53:12.999999+00:00");
}

struct RowCase {
    port_change change;
    const char* row;
};

TEST(ChangeLog, RowsNameLineLevelAndHow) {
    TimeZone utc("UTC0");
    // The seconds column is the change's second time minus this start. The first case leaves
    // 512'003'999 ns, cut to 0.512003.
    constexpr std::int64_t kStart = 50 * kSecond;
    const RowCase cases[] = {
        {{kMoment, kStart + 512'003'999, PORT_CTS, 1, PORT_SEEN_READ},
         "2026-12-15T10:53:12.123456+00:00,0.512003,CTS,1,read"},
        {{kMoment, kStart + 3 * kSecond, PORT_DCD, 0, PORT_SEEN_COUNTED},
         "2026-12-15T10:53:12.123456+00:00,3.000000,DCD,0,counted"},
        {{kMoment, kStart + 3600 * kSecond + 1000, PORT_DTR, 1, PORT_SEEN_SWITCHED},
         "2026-12-15T10:53:12.123456+00:00,3600.000001,DTR,1,switched"},
        {{kMoment, kStart, PORT_RTS, 0, PORT_SEEN_SWITCHED},
         "2026-12-15T10:53:12.123456+00:00,0.000000,RTS,0,switched"},
        {{kMoment, kStart, PORT_TXD, 1, PORT_SEEN_SWITCHED},
         "2026-12-15T10:53:12.123456+00:00,0.000000,TXD,1,switched"},
        {{kMoment, kStart, PORT_DSR, 1, PORT_SEEN_READ},
         "2026-12-15T10:53:12.123456+00:00,0.000000,DSR,1,read"},
        {{kMoment, kStart, PORT_RI, 1, PORT_SEEN_COUNTED},
         "2026-12-15T10:53:12.123456+00:00,0.000000,RI,1,counted"},
        {{kMoment, kStart + kSecond, 0, 0, PORT_SEEN_LOST},
         "2026-12-15T10:53:12.123456+00:00,1.000000,device,0,lost"},
        {{kMoment, kStart + 2 * kSecond, 0, 1, PORT_SEEN_BACK},
         "2026-12-15T10:53:12.123456+00:00,2.000000,device,1,back"},
    };
    for (const RowCase& c : cases) EXPECT_EQ(ChangeLog::row(c.change, kStart), c.row);
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/changelog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string directory_;
};

TEST_F(LogFile, HeaderThenEachRowAsItIsWritten) {
    TimeZone utc("UTC0");
    const std::string path = directory_ + "/changes.csv";
    std::string whyNot;
    // With a start of 0, the second time of a change shows up unshifted in the seconds column.
    auto log = ChangeLog::open(path, 0, &whyNot);
    ASSERT_TRUE(log) << whyNot;
    EXPECT_EQ(testsupport::readWholeFile(path), "time,seconds,line,level,how\n");
    ASSERT_TRUE(log->write({kMoment, kSecond, PORT_CTS, 1, PORT_SEEN_READ}));
    // On the disk before the next row, with nothing held in a buffer.
    EXPECT_EQ(testsupport::readWholeFile(path),
              "time,seconds,line,level,how\n"
              "2026-12-15T10:53:12.123456+00:00,1.000000,CTS,1,read\n");
    ASSERT_TRUE(log->write({kMoment, 2 * kSecond, PORT_CTS, 0, PORT_SEEN_READ}));
    EXPECT_EQ(testsupport::readWholeFile(path),
              "time,seconds,line,level,how\n"
              "2026-12-15T10:53:12.123456+00:00,1.000000,CTS,1,read\n"
              "2026-12-15T10:53:12.123456+00:00,2.000000,CTS,0,read\n");
    EXPECT_FALSE(log->stopped());
    EXPECT_EQ(log->error(), "");
}

// A device's name is the one text from outside in a row: one a spreadsheet
// would run as a formula is kept as text, and a comma or quote stays inside
// its field.
TEST_F(LogFile, DeviceNamesReadAsTextNotAsFormulas) {
    TimeZone utc("UTC0");
    // A leading =, +, - or @ gets an apostrophe and the field is quoted, with inner quotes
    // doubled. A comma alone brings quotes but no apostrophe, and a slash or colon changes
    // nothing.
    const struct {
        const char* device;
        const char* field;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"=1+1", "\"'=1+1\""},
        {"+1+1", "\"'+1+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(1)", "\"'@SUM(1)\""},
        {"=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""},
        {"\tx", "?x"},  // a control character is no longer one
        {"a,b", "\"a,b\""},
        {"rfc2217://h:1", "rfc2217://h:1"},
    };
    for (const auto& c : cases) {
        // The same path in each round: opening empties the file, so one header and one row are
        // expected every time.
        const std::string path = directory_ + "/changes.csv";
        std::string whyNot;
        auto log = ChangeLog::open(path, 0, &whyNot);
        ASSERT_TRUE(log) << whyNot;
        ASSERT_TRUE(log->writePort(kMoment, kSecond, c.device, true));
        EXPECT_EQ(testsupport::readWholeFile(path),
                  std::string("time,seconds,line,level,how\n"
                              "2026-12-15T10:53:12.123456+00:00,1.000000,") +
                      c.field + ",1,opened\n")
            << c.device;
    }
}

TEST_F(LogFile, AnOldFileIsEmptiedFirst) {
    const std::string path = directory_ + "/changes.csv";
    {
        std::FILE* old = std::fopen(path.c_str(), "w");
        // Longer than the header, so that a file overwritten without being emptied would show a
        // leftover tail.
        std::fputs("an older log that is much longer than a header\n", old);
        std::fclose(old);
    }
    std::string whyNot;
    ASSERT_TRUE(ChangeLog::open(path, 0, &whyNot)) << whyNot;
    EXPECT_EQ(testsupport::readWholeFile(path), "time,seconds,line,level,how\n");
}

// Runs body in a child process with a private mount namespace, for mounts
// that nobody else may see; returns what the child wrote to its pipe.
std::string inPrivateMounts(const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string answer;
        const uid_t uid = getuid();
        // Mounting needs a privilege that an ordinary user gains only inside a new user namespace;
        // root has no need of one.
        const int flags = CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER);
        // Marking the whole tree private keeps later mounts from spreading back to the namespace
        // the child came from.
        if (unshare(flags) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            answer = "no private mount namespace: " + std::string(std::strerror(errno));
        else
            answer = body();
        [[maybe_unused]] const ssize_t written = write(pipeEnds[1], answer.data(), answer.size());
        // Not exit: that would flush stdio buffers copied from the parent, printing their text
        // twice, and run its exit handlers.
        _exit(0);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // pipe.
    close(pipeEnds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    // Reaped after reading, so a child blocked on a full pipe can finish first. A child that dies
    // early shows up as an empty answer.
    waitpid(child, &status, 0);
    return answer;
}

TEST_F(LogFile, ADiskThatFillsUpStopsTheLogAndSaysSo) {
    const std::string mountPoint = directory_;
    const std::string answer = inPrivateMounts([&]() -> std::string {
        // Room for one 4096-byte page: the header takes 28 bytes and a row 53 or 54, so writing
        // fails after about 75 rows, far below the limit of 1000 that ends a loop without an
        // error.
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4k") != 0)
            return std::string("cannot mount: ") + std::strerror(errno);
        const std::string path = mountPoint + "/changes.csv";
        std::string whyNot;
        auto log = ChangeLog::open(path, 0, &whyNot);
        if (!log) return "not opened: " + whyNot;
        int rows = 0;
        while (log->write({kMoment, rows * kSecond, PORT_CTS, rows % 2, PORT_SEEN_READ})) {
            if (++rows > 1000) return "no error after 1000 rows";
        }
        if (!log->stopped()) return "not stopped";
        if (log->write({kMoment, 0, PORT_CTS, 1, PORT_SEEN_READ})) return "wrote after stopping";
        const std::string content = testsupport::readWholeFile(path);
        // Only whole rows: the file ends with a line end, one per row.
        const auto lines = std::count(content.begin(), content.end(), '\n');
        // Lines must equal accepted rows plus the header, so a row that fitted only in part must
        // not remain.
        return log->error() + "|" + std::to_string(lines == rows + 1) + "|" +
               std::to_string(content.back() == '\n');
    });
    EXPECT_EQ(answer, "log stopped: cannot write " + directory_ +
                          "/changes.csv: no space left on device|1|1");
}

struct UnwritableCase {
    const char* name;
    // A function, since the scratch directory's name is known only once SetUp has run.
    std::function<std::string(const std::string& directory)> path;
    const char* reason;
};

TEST_F(LogFile, AFileThatCannotBeWrittenIsRefusedWithOneLine) {
    // /dev/full can be opened and fails only on writing, so this reason shows that the refusal
    // came earlier.
    const UnwritableCase cases[] = {
        {"missing folder", [](const std::string& d) { return d + "/no/such/folder/log.csv"; },
         "no such file or directory"},
        {"a folder", [](const std::string& d) { return d; }, "is a directory"},
        {"a device, refused before it is opened", [](const std::string&) { return "/dev/full"; },
         "it is a device"},
    };
    for (const UnwritableCase& c : cases) {
        const std::string path = c.path(directory_);
        std::string whyNot;
        EXPECT_FALSE(ChangeLog::open(path, 0, &whyNot)) << c.name;
        EXPECT_EQ(whyNot, "cannot write the log " + path + ": " + c.reason) << c.name;
    }
}

TEST_F(LogFile, AReadOnlyFileSystemIsRefused) {
    const std::string mountPoint = directory_;
    const std::string answer = inPrivateMounts([&]() -> std::string {
        // A read-only mount rather than permission bits, which root would ignore.
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=4k") != 0)
            return std::string("cannot mount: ") + std::strerror(errno);
        std::string whyNot;
        if (ChangeLog::open(mountPoint + "/changes.csv", 0, &whyNot)) return "opened";
        return whyNot;
    });
    EXPECT_EQ(answer, "cannot write the log " + directory_ + "/changes.csv: read-only file system");
}

TEST_F(LogFile, ControlCharactersInThePathAreNeutralised) {
    // ESC [2J clears a terminal's screen. Only the ESC and DEL bytes become question marks; the
    // printable "[2J" stays.
    const std::string path = directory_ + "/no\x1b[2Jfolder\x7f/log.csv";
    std::string whyNot;
    EXPECT_FALSE(ChangeLog::open(path, 0, &whyNot));
    EXPECT_EQ(whyNot, "cannot write the log " + directory_ +
                          "/no?[2Jfolder?/log.csv: no such file or directory");
}

}  // namespace
