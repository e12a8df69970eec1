#include "change_log.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "lines.h"
#include "printable.h"
#include "safe_file.h"
#include "system_error.h"
#include "translated.h"

namespace linetester {
namespace {

// A message in the user's language, as the log's std::string texts hold it.
template <typename... Parts>
std::string words(const char* english, const Parts&... parts) {
    static constexpr linetester::Texts say("ChangeLog");
    return say(english, parts...).toStdString();
}

constexpr char kHeader[] = "time,seconds,line,level,how\n";

// An errno as the rest of the program says it: "permission denied".
std::string reason(int error) { return systemErrorWords(error).toStdString(); }

using port::printable;

// A field as CSV has it: in double quotes, its own doubled, where it holds a
// comma or a quote. One that a spreadsheet would run as a formula (a leading
// =, +, -, @, tab or carriage return: OWASP's CSV injection) starts with a '
// and is quoted, so it reads as the text it is.
std::string csvField(const std::string& text) {
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

// The device's own rows (lost, back) have line 0.
std::string_view lineName(std::int32_t line) {
    if (line == 0) return "device";
    const std::optional<port::Line> known = port::lineNumbered(line);
    return known ? port::nameOf(*known) : "?";
}

const char* howName(std::int32_t how) {
    static const char* const kNames[] = {"?", "read", "counted", "switched", "lost", "back"};
    return how >= PORT_SEEN_READ && how <= PORT_SEEN_BACK ? kNames[how] : "?";
}

}  // namespace

std::unique_ptr<ChangeLog> ChangeLog::open(const std::string& path, std::int64_t startMonotonicNs,
                                           std::string* whyNot) {
    std::string why;
    const int fd = openFileToWrite(path, &why);
    if (fd < 0) {
        *whyNot = words(QT_TRANSLATE_NOOP("ChangeLog", "cannot write the log %1: %2"),
                        printable(path), why);
        return nullptr;
    }
    std::unique_ptr<ChangeLog> log(new ChangeLog(path, fd, startMonotonicNs));
    if (!log->writeAll(kHeader)) {
        *whyNot = words(QT_TRANSLATE_NOOP("ChangeLog", "cannot write the log %1: %2"),
                        printable(path), log->error_);
        return nullptr;
    }
    return log;
}

ChangeLog::~ChangeLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool ChangeLog::write(const port_change& change) {
    return writeRow(row(change, startMonotonicNs_));
}

bool ChangeLog::write(const port_change& change, std::string_view how) {
    return writeRow(row(change, startMonotonicNs_, lineName(change.line), how));
}

bool ChangeLog::writePort(std::int64_t realtimeNs, std::int64_t monotonicNs,
                          const std::string& device, bool opened) {
    const port_change change{realtimeNs, monotonicNs, 0, opened ? 1 : 0, 0};
    return writeRow(
        row(change, startMonotonicNs_, csvField(printable(device)), opened ? "opened" : "closed"));
}

bool ChangeLog::writeRow(const std::string& text) {
    if (fd_ < 0) return false;
    if (writeAll(text + '\n')) return true;
    error_ = words(QT_TRANSLATE_NOOP("ChangeLog", "log stopped: cannot write %1: %2"),
                   printable(path_), error_);
    return false;
}

// One write per row. A row the disk took only in part is cut off again, so
// the file holds whole rows only.
bool ChangeLog::writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = reason(written < 0 ? errno : ENOSPC);
            if (done > 0 && ::ftruncate(fd_, size_) != 0) error_ += ", the last row is cut short";
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    size_ += static_cast<long long>(text.size());
    return true;
}

std::string ChangeLog::row(const port_change& change, std::int64_t startMonotonicNs) {
    return row(change, startMonotonicNs, lineName(change.line), howName(change.how));
}

std::string ChangeLog::row(const port_change& change, std::int64_t startMonotonicNs,
                           std::string_view line, std::string_view how) {
    const std::int64_t sinceStart = change.monotonic_ns - startMonotonicNs;
    const char* sign = sinceStart < 0 ? "-" : "";
    const std::int64_t magnitude = sinceStart < 0 ? -sinceStart : sinceStart;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%s%lld.%06lld", sign,
                  static_cast<long long>(magnitude / 1'000'000'000),
                  static_cast<long long>(magnitude % 1'000'000'000 / 1000));
    std::string text = localTime(change.realtime_ns) + ',' + seconds + ',';
    text += line;
    return text + ',' + (change.level ? '1' : '0') + ',' + std::string(how);
}

std::string ChangeLog::localTime(std::int64_t realtimeNs) {
    // Floor division, so a moment before 1970 still has a fraction in [0, 1).
    std::int64_t secondsPart = realtimeNs / 1'000'000'000;
    std::int64_t nanoPart = realtimeNs % 1'000'000'000;
    if (nanoPart < 0) {
        nanoPart += 1'000'000'000;
        --secondsPart;
    }
    const auto whole = static_cast<std::time_t>(secondsPart);
    std::tm local{};
    localtime_r(&whole, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%06lld%c%02ld:%02ld", date,
                  static_cast<long long>(nanoPart / 1000), offsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

}  // namespace linetester
