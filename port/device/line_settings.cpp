// termios2 lives in the kernel's headers, whose struct termios clashes with
// glibc's <termios.h>: this file alone includes them.
#include "line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "words.h"

namespace port {
namespace {

// SavedSettings holds plain bytes so that its header needs no kernel header. A termios2 larger
// than the array would be written past its end by the memcpy in applyLineSettings, so the build
// stops here instead.
static_assert(sizeof(termios2) <= sizeof(SavedSettings::bytes));

struct RateCode {
    unsigned rate;
    tcflag_t code;
};

// Searched in both directions, by rate in codeFor and by code in rateOf. B0 has no entry, which is
// why it reads back as rate 0.
constexpr RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// 115200 gives B115200; 250000 has no entry and gives BOTHER, with which the kernel takes the rate
// from c_ospeed, so setFraming must fill that field too.
tcflag_t codeFor(unsigned rate) {
    for (const RateCode& each : kRates)
        if (each.rate == rate) return each.code;
    return BOTHER;
}

unsigned rateOf(const termios2& tio) {
    const tcflag_t code = tio.c_cflag & CBAUD;
    if (code == BOTHER) return tio.c_ospeed;
    for (const RateCode& each : kRates)
        if (each.code == code) return each.rate;
    return 0;  // B0: hung up
}

tcflag_t sizeFor(int dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

int dataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// CMSPAR changes what PARODD means, so it is tested first: with it, PARODD set is mark and clear
// is space; without it, odd and even.
Parity parityOf(tcflag_t cflag) {
    if (!(cflag & PARENB)) return Parity::None;
    if (cflag & CMSPAR) return cflag & PARODD ? Parity::Mark : Parity::Space;
    return cflag & PARODD ? Parity::Odd : Parity::Even;
}

// Raw: no echo, no signals, no translation of what comes in or goes out.
void makeRaw(termios2& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Without ICANON these two rule a blocking read: it returns once at least one byte is there,
    // with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

// Only sets bits, so it relies on setFraming having cleared PARENB, PARODD and CMSPAR before; None
// would otherwise leave the old parity on.
void setParity(termios2& tio, Parity parity) {
    switch (parity) {
        case Parity::None:
            break;
        case Parity::Even:
            tio.c_cflag |= PARENB;
            break;
        case Parity::Odd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Mark:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
    }
}

// The rate and framing asked for; no flow control, no carrier needed.
void setFraming(termios2& tio, const PortSettings& asked) {
    // The fields are cleared before anything is ORed in, since rate and size are codes of several
    // bits: a leftover CS6 ORed with CS7 would make CS8. CIBAUD left at zero makes the input rate
    // follow the output rate.
    tio.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | HUPCL | sizeFor(asked.dataBits);
    const auto rate = static_cast<unsigned>(asked.baudRate);
    tio.c_cflag |= codeFor(rate);
    tio.c_ispeed = tio.c_ospeed = rate;
    setParity(tio, asked.parity);
    // With 5 data bits the UART's "two stop bits" sends one and a half, the
    // only way Linux offers 1.5.
    if (asked.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
}

// What the driver set, read back, in the terms it was asked in.
DriverSettings driverSettingsOf(const termios2& back, const PortSettings& asked) {
    DriverSettings gave;
    gave.framing = asked;
    // The kernel's rate is unsigned and may not fit the signed field: 3000000000 is capped to
    // 2147483647 rather than turning negative.
    gave.framing.baudRate = static_cast<std::int32_t>(std::min<unsigned>(rateOf(back), INT32_MAX));
    gave.framing.dataBits = dataBitsOf(back.c_cflag);
    gave.framing.parity = parityOf(back.c_cflag);
    // CSTOPB alone does not tell one and a half from two, so the data bits just read back decide:
    // 5 gives OneAndHalf, 6 to 8 give Two.
    gave.framing.stopBits = !(back.c_cflag & CSTOPB)     ? StopBits::One
                            : gave.framing.dataBits == 5 ? StopBits::OneAndHalf
                                                         : StopBits::Two;
    gave.flowControl = back.c_cflag & CRTSCTS;
    gave.ignoresCarrier = back.c_cflag & CLOCAL;
    return gave;
}

}  // namespace

int applyLineSettings(int fd, const PortSettings& asked, DriverSettings& gave,
                      SavedSettings& saved) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
    // Saved before tio is changed and marked valid before the driver is asked, so a caller can
    // still restore the port when a later step fails.
    std::memcpy(saved.bytes, &tio, sizeof tio);
    saved.valid = true;

    makeRaw(tio);
    setFraming(tio, asked);
    if (::ioctl(fd, TCSETS2, &tio) != 0) return errno;

    // A driver may accept the call and yet set something else, so success above proves little;
    // only this second read shows what is in force.
    termios2 back{};
    if (::ioctl(fd, TCGETS2, &back) != 0) return errno;
    gave = driverSettingsOf(back, asked);
    return 0;
}

void restoreLineSettings(int fd, const SavedSettings& saved) {
    if (!saved.valid) return;
    termios2 tio{};
    std::memcpy(&tio, saved.bytes, sizeof tio);
    ::ioctl(fd, TCSETS2, &tio);
}

bool driverTookSettings(const PortSettings& asked, const DriverSettings& gave,
                        std::string* whyNot) {
    // The deviation is relative to the rate asked for: 9615 for 9600 is about 0.16 % and passes,
    // 9600 for 250000 is about 96 % and does not. The subtraction is done in double, so it cannot
    // overflow an integer.
    const double rateOff =
        std::abs(static_cast<double>(gave.framing.baudRate) - asked.baudRate) / asked.baudRate;
    // The copy gets the asked rate so that the comparison covers only the rest of the framing;
    // otherwise 9615 against 9600 would fail despite the tolerance.
    PortSettings sameRate = gave.framing;
    sameRate.baudRate = asked.baudRate;
    if (rateOff <= 0.02 && sameRate == asked && !gave.flowControl && gave.ignoresCarrier)
        return true;
    std::string set = gave.framing.describe();
    if (gave.flowControl) set = sentence(words("%s with RTS/CTS flow control"), set);
    if (!gave.ignoresCarrier) set = sentence(words("%s waiting for DCD"), set);
    *whyNot = sentence(words("asked for %s, the driver set %s"), asked.describe(), set);
    return false;
}

}  // namespace port
