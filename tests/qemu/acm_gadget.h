#pragma once

#include <string>

// The CDC-ACM rig's device: a USB gadget put together in the guest's own
// configfs with one ACM function, bound to dummy_hcd's software controller,
// so that the guest's cdc_acm driver sees it as an adapter plugged in
// (/dev/ttyACM0). Its far end is the gadget side's tty (/dev/ttyGS0): while
// that is open the gadget reports DCD and DSR on, closed off; it never sets
// RI and cannot read DTR or RTS (the host's switches are seen on the bus).

struct GadgetStrings {
    std::string maker, model, serial;
    std::string vendor, product;  // "1d6b", "0104"
};

class AcmGadget {
public:
    // Mounts configfs and builds the gadget with
    // these strings, unbound; throws when the kernel refuses.
    explicit AcmGadget(const GadgetStrings& strings);

    // Binds the gadget to the software controller (a plug) or unbinds it (an
    // unplug): an empty line to the gadget's UDC file.
    void plug();
    void unplug();

    // The gadget side's tty, in raw mode (its default termios echoes, which
    // would look like a loopback), opened or closed.
    void openFarEnd();
    void closeFarEnd();
    bool farEndOpen() const { return farEnd_ >= 0; }

private:
    std::string folder_;
    std::string controller_;
    int farEnd_ = -1;
};
