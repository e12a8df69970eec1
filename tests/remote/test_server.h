#pragma once

// An RFC 2217 server of the tests' own, for what ser2net cannot be made to
// do: report a pulse by its delta bits, never finish the negotiation, stop
// answering, mix garbage into everything it says, send without pause, lose
// an answer, answer late, or reset every connection. It parses the client's
// bytes itself (not with the library's parser it tests), on 127.0.0.1, one
// client at a time, on a thread of its own that ends with the server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remotetest {

class TestServer {
public:
    enum class Behaviour {
        Answers,          // as RFC 2217 says
        NeverNegotiates,  // takes the client's bytes, answers nothing
        Garbage,          // answers, with garbage before, between and after
        AnswersLate,      // answers each command kLateBy after it came, one at a time
        // Answers each command kLateBy after it came, as a server that far
        // away does: its reports go out at once, and commands sent together
        // are answered together.
        Distant,
        ResetsAtOnce,     // resets every connection as it is accepted
        ResetsWhenReady,  // answers the negotiation, then resets the connection
    };
    static constexpr int kLateByMs = 130;

    explicit TestServer(Behaviour behaviour);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // NOTIFY-MODEMSTATE to the client connected now.
    void report(std::uint8_t modemState);
    // Stops reading the connection (what it was sent waits in the socket),
    // or reads and answers it again.
    void stall(bool stalled) { stalled_.store(stalled); }
    // Closes the client's connection; with refuse, later ones are refused
    // until accept(true).
    void dropClient();
    void accept(bool accepting) { accepting_.store(accepting); }
    // Sends serial data without pause between everything else it does,
    // keeping the client's socket full, or stops.
    void flood(bool flooding) { flooding_.store(flooding); }
    // Leaves the next SET-CONTROL request of value unanswered, once.
    void loseAnswerTo(std::uint8_t value) { loseAnswerTo_.store(value); }

    bool connected() const { return connected_.load(); }
    int connections() const { return connections_.load(); }
    // The SET-CONTROL values received so far, in order.
    std::vector<std::uint8_t> controls() const;
    // Whether the client's connection has closed since it was accepted:
    // the bytes it sent before are all in controls() by then.
    bool clientClosed() const { return clientClosed_.load(); }

private:
    void run();
    void serve(int client);
    void onCommand(int client, std::uint8_t command, const std::vector<std::uint8_t>& data);
    void send(int client, const std::vector<std::uint8_t>& bytes);
    void answer(int client, std::uint8_t code, const std::vector<std::uint8_t>& data);
    static void resetOnClose(int client);
    void sendFlood(int client);
    void sendDueAnswers(int client);

    const Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> accepting_{true};
    std::atomic<bool> drop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> clientClosed_{false};
    std::atomic<bool> flooding_{false};
    struct DueAnswer {
        std::chrono::steady_clock::time_point due;
        std::uint8_t code;
        std::vector<std::uint8_t> data;
    };
    std::deque<DueAnswer> dueAnswers_;  // Distant's, on the serving thread only
    std::atomic<int> loseAnswerTo_{-1};
    bool readySent_ = false;  // ResetsWhenReady: the settings answered
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> controls_;
    std::vector<std::uint8_t> reports_;  // waiting to be sent
    std::thread thread_;
};

}  // namespace remotetest
