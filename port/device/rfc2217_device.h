#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "line_device.h"
#include "port_settings.h"
#include "rfc2217_address.h"
#include "rfc2217_client.h"

namespace port {

// The lines of a serial port on another machine, served over RFC 2217
// (ser2net, device servers). Every call is made on the library's device
// thread: the open (name lookup, connect, negotiation) waits there for the
// server; a switch made there is sent and answered later, and a status read
// only takes what has arrived. What the
// inputs are is what the server last reported (NOTIFY-MODEMSTATE), as old as
// that report; until the first one they read as no reading.
//
// Liveness: a heartbeat (a request for DTR's state, which every server
// answers) goes out every kHeartbeatEvery; a request unanswered for
// kAnswerWait makes reads fail with ETIMEDOUT (not answering) until answers
// come again. A connection the server closed or reset makes reads and
// switches fail with ECONNRESET (the device is lost); the next connection
// to a server that keeps doing so waits longer each time (rfc2217_backoff.h).
//
// A server that sends without pause never lets the socket run dry: each
// turn takes at most kMostPerTurn bytes, so deadlines, switches and the
// heartbeat go on between turns. One that has kept the socket full for
// kFloodWait while leaving a request unanswered for kAnswerWait does nothing
// but flood: its connection is dropped, and reads fail with kFlooded.
class Rfc2217Device final : public LineDevice {
public:
    static constexpr std::chrono::milliseconds kConnectWait{2000};
    static constexpr std::chrono::milliseconds kNegotiationWait{2000};
    static constexpr std::chrono::milliseconds kAnswerWait{2000};
    static constexpr std::chrono::milliseconds kHeartbeatEvery{1000};
    static constexpr std::chrono::milliseconds kFloodWait{2000};
    static constexpr std::size_t kMostPerTurn = 64 * 1024;
    // The errno of a connection dropped for flooding (errors.h words it).
    static constexpr int kFlooded = ENOBUFS;

    static std::unique_ptr<Rfc2217Device> open(const std::string& text,
                                               const PortSettings& settings, OpenFailure* failure);
    ~Rfc2217Device() override;

    // Waits for the server's answer, at most kAnswerWait: 0 once it
    // acknowledged the switch, EREMOTEIO when it answered otherwise,
    // ETIMEDOUT without an answer, ECONNRESET when the connection ended.
    int setOutput(Line line, bool on) override;
    // 0 with the inputs last reported; EAGAIN before the first report;
    // ETIMEDOUT while not answering; ECONNRESET once the connection ended.
    LineStatus readStatus() override;
    int descriptor() const override { return socket_; }
    // Every change the server reported (rfc2217_client.h); EAGAIN before
    // its first report.
    int readCounts(InputCounts& counts) override;
    bool readsOnDeviceThread() const override { return true; }
    std::string shownName() const override { return shownName_; }
    // Reports and answers are taken as they arrive, unless the server keeps
    // the socket full: then on the read schedule, a turn at a time.
    bool wakesWhenReadable() const override { return fullSinceNs_ == 0; }
    // Switches in flight while the reads and the heartbeat go on: each is
    // answered by the server's acknowledgement (matched to its request, not
    // by position), EREMOTEIO, or ETIMEDOUT after kAnswerWait.
    bool answersSwitchesLater() const override { return true; }
    int beginOutput(Line line, bool on) override;
    std::vector<AnsweredSwitch> answeredOutputs() override;
    bool awaitsAnswers() const override { return !inFlight_.empty(); }

private:
    Rfc2217Device(int socket, const PortSettings& settings, std::string address,
                  std::string shownName);
    static void connectionFailed(const std::string& address);

    bool negotiate(OpenFailure& failure);
    // Sends what is waiting and takes what has arrived, waiting for the
    // socket at most wait; 0, or the errno of a connection that ended.
    int exchange(std::chrono::milliseconds wait);
    int sendWaiting();
    int receive(std::size_t most);
    bool onlyFloods(std::int64_t nowNs) const;
    void beatHeart(std::int64_t nowNs);

    const int socket_;
    ComPortClient client_;
    const std::string address_;  // as the port text gave it
    const std::string shownName_;
    std::int64_t readyNs_ = 0;  // when the negotiation ended; 0 before
    int ended_ = 0;             // the errno of a connection that ended
    std::int64_t lastHeartbeatNs_ = 0;
    std::int64_t fullSinceNs_ = 0;  // since when every turn left bytes waiting; 0 when drained
    std::string unsent_;
    struct SwitchInFlight {
        std::uint64_t ticket;
        Line line;
        bool on;
        std::uint8_t value;
        std::int64_t sentNs;
    };
    std::deque<SwitchInFlight> inFlight_;  // in the order they were begun
};

}  // namespace port
