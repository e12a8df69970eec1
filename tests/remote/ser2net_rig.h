#pragma once

// Debian's ser2net 4.3.11 on 127.0.0.1, serving a pty given modem lines by
// the fakemodem layer, for the remote-port tests. The binary comes from
// fetch-ser2net.sh (unpacked, never installed) and runs in the foreground
// with this rig's own configuration only (-n -c), without UUCP lock files
// (-u); only the PIDs the rig started are ever killed. A ser2net running on
// the machine without such a test configuration (the packaged service, whose
// default configuration opens /dev/ttyS0) fails the rig at once.

#include <memory>
#include <string>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"

namespace remotetest {

class Ser2netRig {
public:
    // loopback: the layer wires the pty's inputs to its outputs.
    explicit Ser2netRig(bool loopback = false);
    ~Ser2netRig();

    // Starts ser2net and waits until it accepts connections; throws when it
    // does not. stop() kills it (SIGKILL), as a crash would.
    void start();
    void stop();

    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    testsupport::FakeModem& modem() { return *modem_; }
    const std::string& devicePath() const { return pty_->linkPath(); }
    // Other ser2net processes on the machine, one "pid: command line" each.
    static std::string foreignSer2net(const std::string& ownConfig);

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::PtyPlug> pty_;
    std::unique_ptr<testsupport::FakeModem> modem_;
    std::unique_ptr<testsupport::ChildProcess> server_;
    std::string folder_;  // fetch-ser2net.sh's
    std::string config_;
    int port_ = 0;
    bool loopback_ = false;
};

}  // namespace remotetest
