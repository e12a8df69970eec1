#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port.h"

namespace linetester {

// The change log of --log FILE: one CSV row per change of a line,
//
//   time,seconds,line,level,how
//   2026-12-15T10:53:12.123456+00:00,0.512003,CTS,1,read
//
// local time with microseconds and the UTC offset, seconds since the log
// started, the line, its new level and how the change was seen (read,
// counted, switched, lost, back; the device's own rows name the line
// "device"). The window adds rows of its own: "opened" and "closed" for a
// port (the line column names its device), "opening" for a switch of the
// start sequence after a port opened, "check" for a switch of the wiring
// check, "level" for a line's level when a log starts. Each row is written
// to the file as it comes, with nothing held back in a buffer, so a crash
// loses no row already written.
class ChangeLog {
public:
    // Creates or empties path and writes the header; the log's seconds count
    // from startMonotonicNs (CLOCK_MONOTONIC). nullptr and *whyNot set ("cannot
    // write the log /tmp/x.csv: permission denied") when that fails.
    static std::unique_ptr<ChangeLog> open(const std::string& path, std::int64_t startMonotonicNs,
                                           std::string* whyNot);
    ~ChangeLog();

    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    // Writes one row. After a failed write the log is stopped: it writes
    // nothing more and error() says why ("log stopped: cannot write
    // /tmp/x.csv: no space left on device").
    bool write(const port_change& change);
    // The same with another how word than the change's own ("opening",
    // "check", "level").
    bool write(const port_change& change, std::string_view how);
    // A port opened (level 1, "opened") or closed (level 0, "closed"): the
    // line column names its device, quoted where it must be.
    bool writePort(std::int64_t realtimeNs, std::int64_t monotonicNs, const std::string& device,
                   bool opened);
    bool stopped() const { return fd_ < 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The row for one change, without its line end.
    static std::string row(const port_change& change, std::int64_t startMonotonicNs);
    // The same with its line and how given.
    static std::string row(const port_change& change, std::int64_t startMonotonicNs,
                           std::string_view line, std::string_view how);
    // "2026-12-15T10:53:12.123456+01:00" in the local time zone.
    static std::string localTime(std::int64_t realtimeNs);

private:
    ChangeLog(std::string path, int fd, std::int64_t startMonotonicNs)
        : path_(std::move(path)), fd_(fd), startMonotonicNs_(startMonotonicNs) {}
    bool writeAll(const std::string& text);
    bool writeRow(const std::string& row);

    std::string path_;
    int fd_;
    long long size_ = 0;  // bytes of whole rows in the file
    std::int64_t startMonotonicNs_;
    std::string error_;
};

}  // namespace linetester
