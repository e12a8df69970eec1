/*
 * Runs a loopback TCP listener on its own thread and plays a Telnet COM-PORT-OPTION server whose
 * manners are fixed at construction. run() accepts a client and stays in serve() until that
 * connection ends; serve() parses the incoming bytes and hands complete commands to onCommand(),
 * which replies through answer() or queues the reply for sendDueAnswers(). Test threads steer it
 * through atomics, while reports_ and controls_ are shared under mutex_. The parser state,
 * dueAnswers_ and readySent_ belong to the serving thread and need no lock.
 */
#include "test_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace remotetest {
namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, NOP = 241, CPO = 44;

// What a careless server mixes in: serial data (with an escaped 255), NOP,
// a stray SE, an option of no interest, a line-state report, an overlong
// COM-PORT-OPTION subnegotiation and one broken by another command.
std::vector<std::uint8_t> garbage() {
    std::vector<std::uint8_t> bytes = {'h', 'e',  'l', 'l', 'o', IAC,  IAC, 0,  IAC, NOP, IAC, SE,
                                       IAC, WILL, 1,   IAC, DO,  3,    IAC, SB, 24,  1,   2,   IAC,
                                       SE,  IAC,  SB,  CPO, 106, 0x60, IAC, SE, IAC, SB,  CPO, 107};
    // The list above ends inside an opened subnegotiation (code 107), so these 300 bytes are its
    // payload; the IAC SE inserted next closes it.
    bytes.insert(bytes.end(), 300, 0x5a);
    bytes.insert(bytes.end(), {IAC, SE, IAC, SB, CPO, 105, IAC, NOP, 'x'});
    return bytes;
}

}  // namespace

TestServer::TestServer(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname() below reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("test server: cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, since run() uses listener_ at once.
    thread_ = std::thread([this] { run(); });
}

TestServer::~TestServer() {
    // The loops wait in poll() for at most 5 ms and 2 ms between looks at stop_. The join comes
    // before the close, so the thread never polls a closed descriptor.
    stop_.store(true);
    thread_.join();
    ::close(listener_);
}

// Only queues the state; serve() sends it on its next pass. With no client connected it waits for
// the next one.
void TestServer::report(std::uint8_t modemState) {
    std::lock_guard lock(mutex_);
    reports_.push_back(modemState);
}

void TestServer::dropClient() { drop_.store(true); }

std::vector<std::uint8_t> TestServer::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

void TestServer::run() {
    while (!stop_.load()) {
        pollfd watched{listener_, POLLIN, 0};
        if (::poll(&watched, 1, 5) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The kernel has already completed the handshake, so a refused client sees its connection
        // open and then close. It is not counted in connections_.
        if (!accepting_.load()) {
            ::close(client);
            continue;
        }
        connections_.fetch_add(1);
        if (behaviour_ == Behaviour::ResetsAtOnce) {
            resetOnClose(client);
            ::close(client);
            continue;
        }
        connected_.store(true);
        clientClosed_.store(false);
        serve(client);
        connected_.store(false);
        ::close(client);
    }
}

// Reads the client's commands (IAC WILL 44; IAC SB 44 command data IAC SE,
// IAC IAC inside for 255) and sends the reports asked for, until the client
// goes, a drop is asked or the server stops.
void TestServer::serve(int client) {
    // Kept across reads, so a command split between two recv() calls is resumed where it stopped.
    enum { Data, Iac, Verb, Sb, SbIac } state = Data;
    std::uint8_t verb = 0;
    std::vector<std::uint8_t> sub;
    // What was left from the previous connection goes: an old drop request would end this one at
    // once, and queued answers would reach the wrong client.
    drop_.store(false);
    readySent_ = false;
    dueAnswers_.clear();
    while (!stop_.load() && !drop_.load()) {
        sendDueAnswers(client);
        {
            // Reports bypass dueAnswers_, so even Distant sends them without delay. answer() does
            // not take mutex_, so calling it under the lock cannot deadlock.
            std::lock_guard lock(mutex_);
            for (const std::uint8_t report : reports_) answer(client, 107, {report});
            reports_.clear();
        }
        if (behaviour_ == Behaviour::ResetsWhenReady && readySent_) {
            // Gives the last answer time to leave, because the reset discards whatever is still
            // unsent.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            resetOnClose(client);
            return;
        }
        const bool flooding = flooding_.load();
        // With no events asked for, poll() still reports POLLHUP and POLLERR, so a stalled server
        // can notice a broken connection.
        const short events =
            static_cast<short>((stalled_.load() ? 0 : POLLIN) | (flooding ? POLLOUT : 0));
        pollfd watched{client, events, 0};
        if (::poll(&watched, 1, 2) <= 0) continue;
        if (watched.revents & (POLLHUP | POLLERR)) {
            clientClosed_.store(true);
            return;
        }
        if (watched.revents & POLLOUT) sendFlood(client);
        if (!(watched.revents & POLLIN)) continue;
        std::uint8_t buffer[512];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            // Set after all earlier reads have been parsed. A drop or a reset made by the server
            // leaves it false.
            clientClosed_.store(true);
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const std::uint8_t byte = buffer[i];
            switch (state) {
                case Data:
                    if (byte == IAC) state = Iac;
                    break;
                case Iac:
                    state = byte == SB ? Sb : (byte >= WILL ? Verb : Data);
                    verb = byte;
                    sub.clear();
                    break;
                case Verb:
                    if (verb == WILL && byte == CPO && behaviour_ != Behaviour::NeverNegotiates) {
                        if (behaviour_ == Behaviour::AnswersLate)
                            std::this_thread::sleep_for(std::chrono::milliseconds(kLateByMs));
                        // Distant sends this at once too; its delay applies to subnegotiations
                        // only.
                        send(client, {IAC, DO, CPO});
                    }
                    state = Data;
                    break;
                case Sb:
                    if (byte == IAC)
                        state = SbIac;
                    else
                        sub.push_back(byte);
                    break;
                case SbIac:
                    if (byte == IAC) {
                        sub.push_back(IAC);
                        state = Sb;
                        break;
                    }
                    // IAC SB 44 5 8 IAC SE leaves 44, 5, 8 in sub and becomes command 5 with data
                    // {8}. Other options and subnegotiations without a command byte are ignored.
                    if (byte == SE && sub.size() >= 2 && sub[0] == CPO)
                        onCommand(client, sub[1], {sub.begin() + 2, sub.end()});
                    state = Data;
                    break;
            }
        }
    }
}

void TestServer::onCommand(int client, std::uint8_t command,
                           const std::vector<std::uint8_t>& data) {
    if (behaviour_ == Behaviour::NeverNegotiates) return;
    if (command == 5 && data.size() == 1) {
        // Recorded before any answer goes out, so a client that has its answer finds the value in
        // controls(), and a request whose answer is lost is recorded as well.
        std::lock_guard lock(mutex_);
        controls_.push_back(data[0]);
    }
    // The idle value -1 equals no byte, so nothing is lost until a test sets one.
    if (command == 5 && data.size() == 1 && loseAnswerTo_.load() == data[0]) {
        loseAnswerTo_.store(-1);
        return;
    }
    if (command == 4) readySent_ = true;  // the last setting: answered below
    // Sleeping holds up the whole thread: two commands arriving together are answered after about
    // 130 and 260 ms.
    if (behaviour_ == Behaviour::AnswersLate)
        std::this_thread::sleep_for(std::chrono::milliseconds(kLateByMs));
    // Settings, SET-CONTROL and the mask are answered with what was asked;
    // a request for DTR's state (the heartbeat) with "on".
    const bool heartbeat = command == 5 && !data.empty() && data[0] == 7;
    const auto code = static_cast<std::uint8_t>(command + 100);
    if (behaviour_ == Behaviour::Distant) {
        // Queued rather than slept on, so reading goes on and two commands arriving together are
        // both answered after about 130 ms.
        dueAnswers_.push_back(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateByMs), code,
             heartbeat ? std::vector<std::uint8_t>{8} : data});
        return;
    }
    answer(client, code, heartbeat ? std::vector<std::uint8_t>{8} : data);
}

void TestServer::sendDueAnswers(int client) {
    const auto now = std::chrono::steady_clock::now();
    // Looking at the front is enough: each entry gets the same delay on a steady clock, so due
    // times never decrease along the queue.
    while (!dueAnswers_.empty() && dueAnswers_.front().due <= now) {
        answer(client, dueAnswers_.front().code, dueAnswers_.front().data);
        dueAnswers_.pop_front();
    }
}

// Frames one reply, doubling each 255 in the data so it cannot pass for a command: code 107 with
// data {255} goes out as 255 250 44 107 255 255 255 240.
void TestServer::answer(int client, std::uint8_t code, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {IAC, SB, CPO, code};
    for (const std::uint8_t byte : data) {
        bytes.push_back(byte);
        if (byte == IAC) bytes.push_back(IAC);
    }
    bytes.push_back(IAC);
    bytes.push_back(SE);
    if (behaviour_ == Behaviour::Garbage) {
        const std::vector<std::uint8_t> mixed = garbage();
        send(client, mixed);
        // Byte by byte, so the client meets every split.
        for (const std::uint8_t byte : bytes) send(client, {byte});
        send(client, mixed);
        return;
    }
    send(client, bytes);
}

// MSG_NOSIGNAL keeps a client that has gone from killing the test program with SIGPIPE.
void TestServer::send(int client, const std::vector<std::uint8_t>& bytes) {
    ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A reset rather than a close when client is closed (SO_LINGER with no
// time): the client reads ECONNRESET.
void TestServer::resetOnClose(int client) {
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// As much serial data (no IAC in it) as the socket takes now, without
// waiting: the next command's answer follows it in the stream.
void TestServer::sendFlood(int client) {
    static const std::vector<std::uint8_t> data(64 * 1024, 'x');
    // At most 16 chunks of 64 KiB, 1 MiB a call, so a fast reader cannot keep serve() from its
    // other work.
    for (int chunk = 0; chunk < 16; ++chunk)
        if (::send(client, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) return;
}

}  // namespace remotetest
