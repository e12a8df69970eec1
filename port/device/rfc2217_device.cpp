#include "rfc2217_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "clock.h"
#include "printable.h"
#include "rfc2217_backoff.h"
#include "user_messages.h"
#include "words.h"

namespace port {
namespace {

std::int64_t nsOf(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

std::string remoteShownName(const std::string& text) {
    char shown[512];
    std::snprintf(shown, sizeof shown, words("%s · remote port, lines as the server reports them"),
                  printable(text, 300).c_str());
    return shown;
}

}  // namespace

std::unique_ptr<Rfc2217Device> Rfc2217Device::open(const std::string& text,
                                                   const PortSettings& settings,
                                                   OpenFailure* failure) {
    std::string why;
    const std::optional<RemoteAddress> address = parseRemoteAddress(text, &why);
    if (!address) {
        failure->refuse(OpenFailure::Refused, why);
        return nullptr;
    }
    if (!ReconnectPacing::shared().mayConnect(text, monotonicNs())) {
        failure->refuse(OpenFailure::Unreachable,
                        words("the server keeps ending the connection; waiting to try again"));
        return nullptr;
    }
    const int socket = connectToServer(*address, kConnectWait, failure);
    if (socket < 0) {
        if (failure->kind == OpenFailure::Unreachable) connectionFailed(text);
        return nullptr;
    }
    std::unique_ptr<Rfc2217Device> device(
        new Rfc2217Device(socket, settings, text, remoteShownName(text)));
    if (!device->negotiate(*failure)) return nullptr;
    return device;
}

Rfc2217Device::Rfc2217Device(int socket, const PortSettings& settings, std::string address,
                             std::string shownName)
    : socket_(socket),
      client_(settings),
      address_(std::move(address)),
      shownName_(std::move(shownName)) {}

// The close sequence (the switches queued before the close) has been
// acknowledged by now: only then is the connection closed. A connection
// the server ended soon paces the next one; one that lasted re-arms that.
Rfc2217Device::~Rfc2217Device() {
    ::close(socket_);
    if (readyNs_ && monotonicNs() - readyNs_ >= nsOf(ReconnectPacing::kLastedWell))
        ReconnectPacing::shared().lasted(address_);
    else if (ended_)
        connectionFailed(address_);
}

// Said once per run of failures, when the pause has reached its longest.
void Rfc2217Device::connectionFailed(const std::string& address) {
    if (!ReconnectPacing::shared().failed(address, monotonicNs())) return;
    tellUser(sentence(words("%s: the server keeps ending the connection; trying again every %d s"),
                      printable(address, 300),
                      static_cast<int>(ReconnectPacing::kLongestPause.count() / 1000)));
}

bool Rfc2217Device::negotiate(OpenFailure& failure) {
    client_.start();
    const std::int64_t deadline = monotonicNs() + nsOf(kNegotiationWait);
    while (client_.phase() != ComPortClient::Phase::Ready) {
        if (client_.phase() == ComPortClient::Phase::Refused)
            return failure.refuse(OpenFailure::Refused, client_.refusal());
        if (monotonicNs() >= deadline)
            return failure.refuse(
                OpenFailure::Refused,
                words("the server did not finish the RFC 2217 negotiation within 2 s"));
        if (exchange(std::chrono::milliseconds(10)) != 0)
            return failure.refuse(
                OpenFailure::Unreachable,
                words("the server closed the connection during the RFC 2217 negotiation"));
    }
    lastHeartbeatNs_ = readyNs_ = monotonicNs();
    return true;
}

int Rfc2217Device::exchange(std::chrono::milliseconds wait) {
    if (ended_) return ended_;
    unsent_ += client_.takeOutgoing();
    if (const int error = sendWaiting()) return ended_ = error;
    pollfd watched{socket_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return 0;
    if (const int error = receive(kMostPerTurn)) return ended_ = error;
    unsent_ += client_.takeOutgoing();  // answers to what arrived
    if (const int error = sendWaiting()) return ended_ = error;
    return 0;
}

// What the socket does not take now waits for the next exchange: the
// commands are a few bytes, so this is rare, and never waited on.
int Rfc2217Device::sendWaiting() {
    while (!unsent_.empty()) {
        const ssize_t sent = ::send(socket_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) return 0;
            return errno == EPIPE ? ECONNRESET : errno;
        }
        unsent_.erase(0, static_cast<std::size_t>(sent));
    }
    return 0;
}

// At most most bytes, so that a server that keeps the socket full cannot
// hold the thread here; when bytes are still waiting after them, the socket
// has not run dry (fullSinceNs_).
int Rfc2217Device::receive(std::size_t most) {
    std::uint8_t buffer[16384];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t got =
            ::recv(socket_, buffer, std::min(sizeof buffer, most - taken), MSG_DONTWAIT);
        if (got == 0) return ECONNRESET;  // the server closed the connection
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            fullSinceNs_ = 0;
            return 0;
        }
        if (got < 0) return errno;
        client_.feed(buffer, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
    }
    if (fullSinceNs_ == 0) fullSinceNs_ = monotonicNs();
    return 0;
}

// The socket full for kFloodWait while a request has waited kAnswerWait:
// the server sends, but nothing that answers.
bool Rfc2217Device::onlyFloods(std::int64_t nowNs) const {
    if (fullSinceNs_ == 0 || nowNs - fullSinceNs_ < nsOf(kFloodWait)) return false;
    const auto oldest = client_.oldestUnansweredNs();
    return oldest && nowNs - *oldest > nsOf(kAnswerWait);
}

int Rfc2217Device::setOutput(Line line, bool on) {
    if (ended_) return ended_;
    const std::uint8_t value = controlValueFor(line, on);
    const std::uint64_t ticket = client_.requestControl(value, monotonicNs());
    const std::int64_t deadline = monotonicNs() + nsOf(kAnswerWait);
    while (monotonicNs() < deadline) {
        if (const int error = exchange(std::chrono::milliseconds(5))) return error;
        if (const auto outcome = client_.takeAnswer(ticket)) {
            if (!outcome->answered) return ETIMEDOUT;  // passed over: its answer was lost
            return controlAcknowledged(value, outcome->answer) ? 0 : EREMOTEIO;
        }
    }
    client_.forget(ticket);
    return ETIMEDOUT;
}

int Rfc2217Device::beginOutput(Line line, bool on) {
    if (ended_) return ended_;
    const std::uint8_t value = controlValueFor(line, on);
    const std::int64_t now = monotonicNs();
    inFlight_.push_back({client_.requestControl(value, now), line, on, value, now});
    return exchange(std::chrono::milliseconds(0));
}

// In the order the switches were begun: one answered before an earlier one
// waits for it, so that a line's levels are published in the order they
// were asked for.
std::vector<LineDevice::AnsweredSwitch> Rfc2217Device::answeredOutputs() {
    std::vector<AnsweredSwitch> answered;
    const std::int64_t now = monotonicNs();
    while (!inFlight_.empty()) {
        const SwitchInFlight& first = inFlight_.front();
        int error = 0;
        if (const auto outcome = client_.takeAnswer(first.ticket)) {
            // Passed over: its answer was lost.
            error = !outcome->answered                                  ? ETIMEDOUT
                    : controlAcknowledged(first.value, outcome->answer) ? 0
                                                                        : EREMOTEIO;
        } else if (ended_ || now - first.sentNs > nsOf(kAnswerWait)) {
            client_.forget(first.ticket);
            error = ended_ ? ended_ : ETIMEDOUT;
        } else {
            break;
        }
        answered.push_back({first.line, first.on, error});
        inFlight_.pop_front();
    }
    return answered;
}

// The heartbeat's answer is not waited for: an unanswered one shows as the
// oldest unanswered request.
void Rfc2217Device::beatHeart(std::int64_t nowNs) {
    if (nowNs - lastHeartbeatNs_ < nsOf(kHeartbeatEvery)) return;
    lastHeartbeatNs_ = nowNs;
    client_.forget(client_.requestControl(kRequestDtrState, nowNs));
}

LineStatus Rfc2217Device::readStatus() {
    if (const int error = exchange(std::chrono::milliseconds(0))) return {error, 0};
    const std::int64_t now = monotonicNs();
    if (onlyFloods(now)) {
        ::shutdown(socket_, SHUT_RDWR);
        ended_ = kFlooded;
        return {kFlooded, 0};
    }
    beatHeart(now);
    const auto oldest = client_.oldestUnansweredNs();
    if (oldest && now - *oldest > nsOf(kAnswerWait)) return {ETIMEDOUT, 0};
    if (client_.inputs() & kUnavailable) return {EAGAIN, 0};
    return {0, client_.inputs()};
}

// No counts before the first report, as no levels: counts taken then would
// start the change counts from a moment the levels do not belong to.
int Rfc2217Device::readCounts(InputCounts& counts) {
    if (client_.inputs() & kUnavailable) return EAGAIN;
    counts = client_.counts();
    return 0;
}

}  // namespace port
