#pragma once

#include <string>

// Modem-control bits of TIOCMBIS/TIOCMBIC beyond DTR and RTS. The kernel has
// them in <asm-generic/termios.h>, which clashes with glibc's termios
// headers, and glibc itself leaves them out.
constexpr int kTiocmOut1 = 0x2000;  // looped back as RI
constexpr int kTiocmOut2 = 0x4000;  // looped back as DCD
constexpr int kTiocmLoop = 0x8000;  // the UART's internal loopback

// The far end of the UART inside the guest. The library under test opens the
// same device; this end puts the UART into its internal loopback (so DTR comes
// back as DSR, RTS as CTS, OUT1 as RI and OUT2 as DCD), drives OUT1 and OUT2,
// which the library never touches, and marks the host's register trace so that
// the host can tell which register writes each step caused.
class UartPlug {
public:
    // Opens device and switches its loopback on; firstMarker is the first value
    // mark() writes. Throws std::runtime_error when the device cannot be used.
    UartPlug(const std::string& device, int firstMarker);
    ~UartPlug();
    UartPlug(const UartPlug&) = delete;
    UartPlug& operator=(const UartPlug&) = delete;

    // tiocmBits: TIOCM_DTR, TIOCM_RTS, kTiocmOut1, kTiocmOut2.
    void setLines(int tiocmBits, bool on);
    void setBreak(bool on);
    // The modem lines as the driver has them (TIOCMGET); false when it fails.
    bool readLines(int& tiocmBits) const;

    // Writes the next marker into the UART's scratch register, which the
    // driver never uses, and returns it: every register write after it up to
    // the next marker belongs to the step that follows.
    int mark();

private:
    int fd_ = -1;
    unsigned short scratchRegister_ = 0;
    int nextMarker_;
};
