#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port.h"

namespace linetester {

// The seven lines' levels in port.h's order (DTR, RTS, TXD, CTS, DCD, DSR,
// RI): 1, 0, or -1 where the level is not known.
using LineLevels = std::array<std::int32_t, 7>;

// What a dump starts from: the first reading of a port.
struct VcdStart {
    std::int64_t realtimeNs = 0;   // for $date
    std::int64_t monotonicNs = 0;  // the dump's time 0
    LineLevels levels{};           // each line's level at time 0
    std::array<bool, 7> reported{true, true, true, true, true, true, true};
    std::string device;  // for a comment: "/dev/ttyUSB0"
};

// The levels the lines had before changes (in the order taken) were made,
// given the levels now: each line's first change undone. A read or counted
// change went from the other level; a switch may have been to the level the
// line had, so what came before it is not known.
LineLevels levelsBefore(LineLevels now, const std::vector<port_change>& changes);

// The text of a Value Change Dump (IEEE 1364) of the seven lines, as
// PulseView, sigrok-cli and GTKWave read it: one 1-bit wire per line, time in
// microseconds from the first reading, every change in the order the library
// saw it. A line the driver cannot report stays unknown (x), said in a
// comment. A pulse the driver counted between two reads has no width of its
// own, only the moment its count was read: it is drawn 1 µs wide from that
// moment, and its line's wire "CTS_counted" (and so on) is 1 for it, marking
// it as counted, not timed. The wire "port" is 1 while the port is open. A
// stamp that would go back in time (a counted pulse's 1 µs ran over it) is
// written at the last time written, so the order stays the library's.
class VcdText {
public:
    explicit VcdText(VcdStart start);

    // The definitions and the initial values ($dumpvars at #0).
    std::string header() const;
    // One change; empty when it changes no value (a switch to the level the
    // line had). The device's own changes (lost, back) switch the port wire.
    std::string change(const port_change& change);
    // The port opened (with its lines' levels: each line now at another
    // level changes to it), lost or closed at a moment.
    std::string portWire(std::int64_t monotonicNs, bool open, const LineLevels* levels = nullptr);
    // The port closed: the dump's last change, and the time after it.
    std::string end(std::int64_t monotonicNs);

private:
    // "#n" where the time moves on: n microseconds after the start, never
    // before the last time written.
    std::string timeMark(std::int64_t monotonicNs, std::int64_t extraUs = 0);
    std::string value(std::size_t index, std::int32_t level);
    std::int64_t countedEdge(std::size_t index, const port_change& change);

    VcdStart start_;
    LineLevels current_;
    std::int64_t lastUs_ = 0;
    // The stamp of each line's last counted change, and how many came with
    // that one stamp: the edges of counted pulses are spread 1 µs apart.
    std::array<std::int64_t, 7> countedStampNs_{};
    std::array<std::int64_t, 7> countedSoFar_{};
};

// The VCD file of --vcd FILE: opened by the rules of the change log's file
// (safe_file.h), its header written at the port's first reading, each
// change written to the file as it comes.
class VcdFile {
public:
    // Creates or empties path. nullptr and *whyNot set ("cannot write the VCD
    // file /tmp/x.vcd: it is a symbolic link") when that fails.
    static std::unique_ptr<VcdFile> open(const std::string& path, std::string* whyNot);
    ~VcdFile();
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;

    // The first port opened starts the dump; a later one is an event in it.
    bool portOpened(const VcdStart& start);
    bool portClosed(std::int64_t monotonicNs);
    bool write(const port_change& change);
    bool started() const { return text_ != nullptr; }
    bool stopped() const { return fd_ < 0; }
    // Why the file stopped ("VCD file stopped: cannot write /tmp/x.vcd: no
    // space left on device").
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    VcdFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    bool writeText(const std::string& text);

    std::string path_;
    int fd_;
    std::unique_ptr<VcdText> text_;
    std::string error_;
};

}  // namespace linetester
