#include "port_calls.h"

#include <algorithm>

QString lineName(port::Line line) {
    const std::string_view name = port::nameOf(line);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

void setOutput(port::Line output, bool on) {
    const int level = on ? 1 : 0;
    switch (output) {
        case port::Line::Dtr:
            DTR(level);
            break;
        case port::Line::Rts:
            RTS(level);
            break;
        case port::Line::Txd:
            TXD(level);
            break;
        default:
            break;
    }
}

std::int32_t readInput(port::Line input) {
    switch (input) {
        case port::Line::Cts:
            return CTS();
        case port::Line::Dcd:
            return DCD();
        case port::Line::Dsr:
            return DSR();
        case port::Line::Ri:
            return RI();
        default:
            return -1;
    }
}

std::int32_t levelOf(port::Line line) { return LEVEL(port::numberOf(line)); }

namespace {

std::int32_t sizeOf(const std::string& text) { return static_cast<std::int32_t>(text.size()); }

}  // namespace

// Most texts fit the first buffer, so a change of the port costs one call; a
// longer one is fetched again into a buffer of its length. A text that keeps
// growing meanwhile is cut after a few tries.
std::string portText() {
    std::string text(256, '\0');
    std::int32_t length = PORTTEXT(text.data(), sizeOf(text));
    for (int retry = 0; retry < 2 && length >= sizeOf(text); ++retry) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = PORTTEXT(text.data(), sizeOf(text));
    }
    text.resize(static_cast<std::size_t>(std::clamp(length, 0, sizeOf(text) - 1)));
    return text;
}
