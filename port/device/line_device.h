#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "change_tracker.h"
#include "lines.h"

namespace port {

// One status read: what the device tells of its input lines at once. Kept to
// one step that fills one struct, so that what else a read brings (edge
// counts, say) joins it here.
struct LineStatus {
    int error = 0;        // errno of the failed read, 0 when it worked
    LineBits inputs = 0;  // the bits of the inputs that are on
};

// Why a device could not be opened.
struct OpenFailure {
    enum Kind {
        Absent,       // no such node (yet): worth looking for again
        Unreachable,  // a remote port's server not reached, or gone before it was ready: tried
                      // again
        Refused,      // permission, in use, not a serial port, settings refused
    };
    Kind kind = Refused;
    std::string reason;  // for a user: "permission denied; ...", "in use by minicom (pid 4242)"
    dev_t device = 0;    // the node's device number where it was found
    // In use by a program that a lock file names: it can be watched, without
    // opening the device, until it has ended.
    bool holderAnnounced = false;

    // For a step of an open that refuses the device: says why, and returns
    // false for the step to return.
    bool refuse(Kind why, std::string words) {
        kind = why;
        reason = std::move(words);
        return false;
    }
};

// An open port's control lines. Operations return 0 on success or the errno
// value that made them fail.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    // line is one of kOutputs.
    virtual int setOutput(Line line, bool on) = 0;
    // DTR and RTS together. A device that cannot make both in one call
    // makes them one after the other.
    virtual int setDtrAndRts(bool dtr, bool rts) {
        if (const int error = setOutput(Line::Dtr, dtr)) return error;
        return setOutput(Line::Rts, rts);
    }
    virtual LineStatus readStatus() = 0;
    // The descriptor that reports a hang-up (POLLHUP), or -1 for none.
    virtual int descriptor() const { return -1; }
    // The driver's edge counts of CTS, DCD, DSR and RI (TIOCGICOUNT), or the
    // errno: ENOTTY or EINVAL where the driver keeps none.
    virtual int readCounts(InputCounts& /*counts*/) { return ENOTTY; }
    virtual RiCounting riCounting() const { return RiCounting::EveryEdge; }
    // A device whose calls must all come from the device thread (a remote
    // port: its reads also keep its connection): its reads stay there even in
    // the benchmarks' baseline, which reads other devices on the caller's
    // thread, and an ETIMEDOUT from a read means it is not answering.
    virtual bool readsOnDeviceThread() const { return false; }
    // What a status line calls it, printable: "/dev/ttyUSB0 · FT232R USB
    // UART", "simulated loopback plug".
    virtual std::string shownName() const = 0;
    // The device number of its node, which names it however it was reached;
    // 0 for a device without one.
    virtual dev_t deviceNumber() const { return 0; }
    // The inputs its driver cannot report (unreported_lines.h), which its
    // status reads give as not reported, and the kernel driver's name as
    // sysfs gives it, printable; empty where sysfs names none.
    virtual LineBits inputsNotReported() const { return 0; }
    virtual std::string driverName() const { return {}; }

    // Watching the inputs by sleeping in the driver until one changes
    // (InputWaiter), where its driver can and its table does not say the
    // read schedule is fresher (unreported_lines.h): whether it does. From
    // then on wakeDescriptor() is readable whenever takeWake() has something.
    virtual bool watchInputs() { return false; }
    virtual int wakeDescriptor() const { return -1; }
    // The last wake not taken yet, stamped when the driver's wait returned,
    // or why the wait ended (its errno; ENOTTY or EINVAL where the driver
    // cannot wait), or neither.
    struct InputWake {
        std::optional<Moment> at;
        int error = 0;
    };
    virtual InputWake takeWake() { return {}; }
    // Inputs with an edge that wakes no wait (RI going on at an 8250): read
    // on a slow schedule beside the wait.
    virtual LineBits inputsReadSlowly() const { return 0; }

    // A device whose reports arrive on its descriptor (a remote port's
    // socket): whether the next read is due as soon as it is readable. While
    // it is not, the read schedule alone takes what arrives.
    virtual bool wakesWhenReadable() const { return false; }

    // A device whose switches are answered later (a remote port's server):
    // beginOutput sends the switch and returns at once, 0 or the errno of a
    // connection that ended; answeredOutputs gives the switches answered
    // since, in the order they were begun, each with 0 or why it did not
    // reach its line (setOutput's errors). Reads go on meanwhile.
    virtual bool answersSwitchesLater() const { return false; }
    virtual int beginOutput(Line line, bool on) { return setOutput(line, on); }
    struct AnsweredSwitch {
        Line line;
        bool on;
        int error;
    };
    virtual std::vector<AnsweredSwitch> answeredOutputs() { return {}; }
    virtual bool awaitsAnswers() const { return false; }
};

}  // namespace port
