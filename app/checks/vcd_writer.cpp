#include "vcd_writer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>

#include "change_log.h"
#include "lines.h"
#include "printable.h"
#include "safe_file.h"
#include "system_error.h"
#include "translated.h"

namespace linetester {
namespace {

template <typename... Parts>
std::string words(const char* english, const Parts&... parts) {
    static constexpr linetester::Texts say("VcdFile");
    return say(english, parts...).toStdString();
}

// The identifier codes in the dump: the lines a to g in port.h's order,
// then the marks of counted pulses on the inputs (h to k) and the port's
// own wire (l).
char codeOf(std::size_t index) { return static_cast<char>('a' + index); }
constexpr std::size_t kFirstInput = PORT_CTS - PORT_DTR;
char countedCodeOf(std::size_t input) { return codeOf(7 + input - kFirstInput); }
constexpr char kPortCode = 'l';

std::string_view nameAt(std::size_t index) { return port::kLines[index].name; }

std::optional<std::size_t> indexOf(std::int32_t line) {
    if (!port::lineNumbered(line)) return std::nullopt;
    return static_cast<std::size_t>(line - PORT_DTR);
}

char levelChar(std::int32_t level) { return level == 1 ? '1' : level == 0 ? '0' : 'x'; }

std::string valueText(char level, char code) { return std::string{level, code, '\n'}; }

// A comment's text cannot hold "$end", which would end it early.
std::string comment(std::string text) {
    for (std::size_t at; (at = text.find("$end")) != std::string::npos;) text.erase(at, 1);
    return "$comment " + text + " $end\n";
}

std::string variable(char code, std::string_view name) {
    return "$var wire 1 " + std::string(1, code) + ' ' + std::string(name) + " $end\n";
}

}  // namespace

LineLevels levelsBefore(LineLevels now, const std::vector<port_change>& changes) {
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        const std::optional<std::size_t> index = indexOf(change->line);
        if (!index) continue;
        now[*index] = change->how == PORT_SEEN_SWITCHED ? -1 : (change->level ? 0 : 1);
    }
    return now;
}

VcdText::VcdText(VcdStart start) : start_(std::move(start)) {
    for (std::size_t i = 0; i < current_.size(); ++i)
        current_[i] = start_.reported[i] ? start_.levels[i] : -1;
}

// Comments stand in the header only: sigrok's reader (libsigrok 0.5) stops
// at the first comment among the changes, so what happens later is said by
// wires of its own.
std::string VcdText::header() const {
    std::string text = "$date " + ChangeLog::localTime(start_.realtimeNs) + " $end\n" +
                       "$version linetester $end\n";
    text += comment("the control lines of " + port::printable(start_.device) +
                    ", time 0 at their first reading; port is 1 while the port is open, 0 "
                    "while it is closed or its device is lost");
    text += comment(
        "CTS_counted to RI_counted mark a pulse the driver counted between two reads: it is not "
        "timed, only the moment its count was read is known, and it is drawn 1 us wide there");
    for (std::size_t i = 0; i < current_.size(); ++i)
        if (!start_.reported[i])
            text += comment(std::string(nameAt(i)) +
                            " is not reported by this device's driver: unknown (x) throughout");
    text += "$timescale 1us $end\n$scope module linetester $end\n";
    for (std::size_t i = 0; i < current_.size(); ++i) text += variable(codeOf(i), nameAt(i));
    for (std::size_t i = kFirstInput; i < current_.size(); ++i)
        text += variable(countedCodeOf(i), std::string(nameAt(i)) + "_counted");
    text += variable(kPortCode, "port");
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (std::size_t i = 0; i < current_.size(); ++i)
        text += valueText(levelChar(current_[i]), codeOf(i));
    for (std::size_t i = kFirstInput; i < current_.size(); ++i)
        text += valueText(start_.reported[i] ? '0' : 'x', countedCodeOf(i));
    return text + valueText('1', kPortCode) + "$end\n";
}

std::string VcdText::timeMark(std::int64_t monotonicNs, std::int64_t extraUs) {
    const std::int64_t us = std::max(
        lastUs_, std::max<std::int64_t>(0, (monotonicNs - start_.monotonicNs) / 1000) + extraUs);
    if (us == lastUs_) return {};
    lastUs_ = us;
    return '#' + std::to_string(us) + '\n';
}

std::string VcdText::value(std::size_t index, std::int32_t level) {
    current_[index] = level;
    return valueText(levelChar(level), codeOf(index));
}

std::string VcdText::change(const port_change& change) {
    if (change.line == 0) return portWire(change.monotonic_ns, change.how == PORT_SEEN_BACK);
    const std::optional<std::size_t> index = indexOf(change.line);
    const std::int32_t level = change.level ? 1 : 0;
    if (!index || !start_.reported[*index] || current_[*index] == level) return {};
    std::string text = timeMark(change.monotonic_ns, countedEdge(*index, change));
    text += value(*index, level);
    if (change.how != PORT_SEEN_COUNTED) return text;
    // The mark is on from each counted pulse's first edge to its second.
    return text + valueText(countedSoFar_[*index] % 2 == 1 ? '1' : '0', countedCodeOf(*index));
}

// The edges of the pulses one count brought are 1 µs apart from its stamp:
// how many µs this one is after it (0 for any other change).
std::int64_t VcdText::countedEdge(std::size_t index, const port_change& change) {
    if (change.how != PORT_SEEN_COUNTED) return 0;
    std::int64_t& soFar = countedSoFar_[index];
    soFar = soFar > 0 && countedStampNs_[index] == change.monotonic_ns ? soFar + 1 : 1;
    countedStampNs_[index] = change.monotonic_ns;
    return soFar - 1;
}

std::string VcdText::portWire(std::int64_t monotonicNs, bool open, const LineLevels* levels) {
    std::string text = timeMark(monotonicNs);
    text += valueText(open ? '1' : '0', kPortCode);
    if (levels)
        for (std::size_t i = 0; i < current_.size(); ++i)
            if (start_.reported[i] && (*levels)[i] != current_[i]) text += value(i, (*levels)[i]);
    return text;
}

std::string VcdText::end(std::int64_t monotonicNs) {
    // A reader takes the values at a time from the time after it: the dump
    // ends 1 µs after its last change.
    std::string text = portWire(monotonicNs, false);
    return text + timeMark(monotonicNs, 1);
}

std::unique_ptr<VcdFile> VcdFile::open(const std::string& path, std::string* whyNot) {
    std::string why;
    const int fd = openFileToWrite(path, &why);
    if (fd < 0) {
        *whyNot = words(QT_TRANSLATE_NOOP("VcdFile", "cannot write the VCD file %1: %2"),
                        port::printable(path), why);
        return nullptr;
    }
    return std::unique_ptr<VcdFile>(new VcdFile(path, fd));
}

VcdFile::~VcdFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool VcdFile::portOpened(const VcdStart& start) {
    if (!text_) {
        text_ = std::make_unique<VcdText>(start);
        return writeText(text_->header());
    }
    return writeText(text_->portWire(start.monotonicNs, true, &start.levels));
}

bool VcdFile::portClosed(std::int64_t monotonicNs) {
    return !text_ || writeText(text_->end(monotonicNs));
}

bool VcdFile::write(const port_change& change) {
    return !text_ || writeText(text_->change(change));
}

// One write per change, as it comes: a crash loses nothing written before.
bool VcdFile::writeText(const std::string& text) {
    if (fd_ < 0) return false;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = words(QT_TRANSLATE_NOOP("VcdFile", "VCD file stopped: cannot write %1: %2"),
                           port::printable(path_),
                           systemErrorWords(written < 0 ? errno : ENOSPC).toStdString());
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace linetester
