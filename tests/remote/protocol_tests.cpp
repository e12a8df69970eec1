// The RFC 2217 client without a socket: what a server's bytes mean, what the
// client answers, and how reports become levels and change counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rfc2217_address.h"
#include "rfc2217_backoff.h"
#include "rfc2217_client.h"
#include "rfc2217_telnet.h"

namespace port {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Telnet's command bytes. IAC opens a command, so a data byte of 255 has to be sent twice; SB and
// SE enclose a subnegotiation, and CPO is the option number of COM-PORT-OPTION.
constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254,
                       CPO = 44;

// Frames a body, command code first, as a COM-PORT-OPTION subnegotiation. The body goes in
// unescaped, so a caller that means one 255 writes it twice, as in sb({107, 0xff, 0xff}).
Bytes sb(Bytes body) {
    Bytes bytes = {IAC, SB, CPO};
    for (const std::uint8_t byte : body) bytes.push_back(byte);
    bytes.push_back(IAC);
    bytes.push_back(SE);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

PortSettings com1() {
    std::string why;
    return *parsePortSettings("COM1:9600,N,8,1", &why);
}

// The answers a server that takes 9600 8N1 gives.
Bytes settingsTaken() {
    // The server's codes are the client's plus 100: 101 answers 1, the rate. The rate is four
    // bytes, high byte first: 0x2580 is 9600. Then come 8 data bits, parity code 1 (none) and stop
    // code 1 (one bit).
    return join({sb({101, 0, 0, 0x25, 0x80}), sb({102, 8}), sb({103, 1}), sb({104, 1})});
}

void feed(ComPortClient& client, const Bytes& bytes) { client.feed(bytes.data(), bytes.size()); }

// Takes a client through negotiation and settings to Ready. The last takeOutgoing() throws away
// the bytes queued on the way, so that what a test finds queued afterwards comes from its own
// calls.
ComPortClient readyClient() {
    ComPortClient client(com1());
    client.start();
    feed(client, join({{IAC, DO, CPO}, settingsTaken()}));
    client.takeOutgoing();
    return client;
}

TEST(TelnetParser, SplitsEventsAcrossAnyPieces) {
    // 'x', the doubled IAC and 'y' are plain data and yield no event, which leaves the WILL and
    // the subnegotiation.
    const Bytes stream = join({{'x', IAC, IAC, IAC, WILL, 3}, sb({107, 0xff, 0xff}), {'y'}});
    // The escaped 255 inside the subnegotiation arrives as one byte.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        // A new parser for each piece size, 1 to 15 bytes. At size 1 every IAC is parted from the
        // byte after it, so the parser has to carry its state from one feed() to the next, and
        // events has to be appended to.
        TelnetParser parser;
        std::vector<TelnetEvent> events;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            parser.feed(stream.data() + at, std::min(piece, stream.size() - at), events);
        ASSERT_EQ(events.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(events[0].kind, TelnetEvent::Negotiation);
        EXPECT_EQ(events[0].verb, WILL);
        EXPECT_EQ(events[0].option, 3);
        EXPECT_EQ(events[1].kind, TelnetEvent::Subnegotiation);
        // The data begins at the command code; the option byte (44) is not part of it.
        EXPECT_EQ(events[1].data, (Bytes{107, 0xff}));
    }
}

TEST(TelnetParser, DropsOverlongAndBrokenSubnegotiations) {
    Bytes stream = {IAC, SB, CPO};
    // 1000 bytes are more than the parser keeps, so this subnegotiation counts as dropped instead
    // of arriving cut short.
    stream.insert(stream.end(), 1000, 7);
    // Closes the overlong one, then opens another that IAC DO interrupts before its IAC SE. The
    // intact one appended next shows that the parser finds its way back after both.
    stream.insert(stream.end(), {IAC, SE, IAC, SB, CPO, 107, IAC, DO, 1});
    stream = join({stream, sb({107, 0x10})});
    TelnetParser parser;
    std::vector<TelnetEvent> events;
    parser.feed(stream.data(), stream.size(), events);
    EXPECT_EQ(parser.dropped(), 2u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].verb, DO);  // the command that broke the subnegotiation
    EXPECT_EQ(events[1].data, (Bytes{107, 0x10}));
}

TEST(ComPortCommandBytes, DoubleEveryIacInTheValue) {
    // Sent singly, the 0xff would join the 0x10 after it as a telnet command, and the value would
    // arrive too short.
    const std::string bytes = comPortCommand(ComPortCommand::SetBaudRate, {0, 0, 0xff, 0x10});
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              (Bytes{IAC, SB, CPO, 1, 0, 0, IAC, IAC, 0x10, IAC, SE}));
}

TEST(ComPortClient, NegotiatesThenSendsSettingsAndMask) {
    ComPortClient client(com1());
    // start() offers the option and no more; the settings wait for the server's DO.
    client.start();
    const std::string first = client.takeOutgoing();
    EXPECT_EQ(Bytes(first.begin(), first.end()), (Bytes{IAC, WILL, CPO}));
    // A server that also says WONT for its own side, and asks for an echo.
    feed(client, {IAC, WONT, CPO, IAC, DO, 1, IAC, DO, CPO});
    const std::string sent = client.takeOutgoing();
    // WONT draws no reply and is no refusal, as it concerns the server's own side. The echo is
    // declined with WONT 1, and DO 44 then releases the four settings and the mask 255, its byte
    // doubled. The first WILL is missing because takeOutgoing() had already handed it over.
    const Bytes expected = join({{IAC, WONT, 1},
                                 sb({1, 0, 0, 0x25, 0x80}),
                                 sb({2, 8}),
                                 sb({3, 1}),
                                 sb({4, 1}),
                                 sb({11, 0xff, 0xff})});
    EXPECT_EQ(Bytes(sent.begin(), sent.end()), expected);
    EXPECT_EQ(client.phase(), ComPortClient::Phase::Settings);
    // The four settings' answers are enough for Ready; no answer to the mask (code 11) has been
    // fed.
    feed(client, settingsTaken());
    EXPECT_EQ(client.phase(), ComPortClient::Phase::Ready);
}

TEST(ComPortClient, RefusalsSaySo) {
    struct Case {
        const char* name;
        Bytes answer;
        const char* words;
    };
    // The client compares what the server set with what it asked for: 0x4b00 is 19200, and 7 with
    // parity code 3 is 7E. Parity 9 is no code at all. The malformed rate has three bytes instead
    // of four and is refused at once, without the other three answers.
    const Case cases[] = {
        {"option refused", {IAC, DONT, CPO}, "the server refused COM-PORT-OPTION (RFC 2217)"},
        {"other rate",
         join({{IAC, DO, CPO}, sb({101, 0, 0, 0x4b, 0}), sb({102, 8}), sb({103, 1}), sb({104, 1})}),
         "asked for 9600 8N1, the server set 19200 8N1"},
        {"other parity",
         join({{IAC, DO, CPO},
               sb({101, 0, 0, 0x25, 0x80}),
               sb({102, 7}),
               sb({103, 3}),
               sb({104, 1})}),
         "asked for 9600 8N1, the server set 9600 7E1"},
        {"unknown code",
         join({{IAC, DO, CPO},
               sb({101, 0, 0, 0x25, 0x80}),
               sb({102, 8}),
               sb({103, 9}),
               sb({104, 1})}),
         "the server answered the settings with values RFC 2217 lacks"},
        {"malformed rate", join({{IAC, DO, CPO}, sb({101, 0, 0x25, 0x80})}),
         "the server answered a setting with a malformed value"},
    };
    for (const Case& each : cases) {
        ComPortClient client(com1());
        client.start();
        feed(client, each.answer);
        EXPECT_EQ(client.phase(), ComPortClient::Phase::Refused) << each.name;
        EXPECT_EQ(client.refusal(), each.words) << each.name;
    }
}

TEST(ComPortClient, ControlAnswersAreMatchedInOrder) {
    ComPortClient client = readyClient();
    const auto heartbeat = client.requestControl(kRequestDtrState, 100);
    client.forget(heartbeat);
    const auto dtrOff = client.requestControl(controlValueFor(Line::Dtr, false), 200);
    EXPECT_EQ(client.oldestUnansweredNs(), 100);
    // The heartbeat's answer (DTR was on) comes first and is not the switch's.
    feed(client, sb({105, 8}));
    EXPECT_FALSE(client.takeAnswer(dtrOff));
    EXPECT_EQ(client.oldestUnansweredNs(), 200);
    feed(client, sb({105, 9}));
    const auto outcome = client.takeAnswer(dtrOff);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->answered);
    EXPECT_EQ(outcome->answer, 9);
    EXPECT_FALSE(client.oldestUnansweredNs());
}

// A server that loses one answer: each later answer still goes to the
// request it answers, and the request passed over is told so at once rather
// than taking the next one's answer. Requests in flight together, as a
// pipelined close sequence sends them.
TEST(ComPortClient, ALostAnswerShiftsNoLaterOne) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> requests;  // sent in this order, all in flight
        std::vector<std::uint8_t> answers;   // what the server answered, in order
        // per request: -1 still waiting, 0 passed over, else the answer
        std::vector<int> outcomes;
    } cases[] = {
        {"every answer", {12, 9, 6}, {12, 9, 6}, {12, 9, 6}},
        {"RTS off's lost", {12, 9, 6}, {9, 6}, {0, 9, 6}},
        {"DTR off's lost", {12, 9, 6}, {12, 6}, {12, 0, 6}},
        {"the last lost", {12, 9, 6}, {12, 9}, {12, 9, -1}},
        {"heartbeat's lost before DTR off", {7, 9}, {9}, {0, 9}},
        {"heartbeat answered with DTR's state", {7, 9}, {8, 9}, {8, 9}},
        {"heartbeat, then DTR on, DTR already on", {7, 8}, {8, 8}, {0, 8}},
        {"heartbeat before RTS off and DTR off", {7, 12, 9}, {9, 12, 9}, {9, 12, 9}},
        {"heartbeat lost before RTS off and DTR off", {7, 12, 9}, {12, 9}, {0, 12, 9}},
        {"gensio's break-off answer", {6, 12}, {5, 12}, {5, 12}},
        {"an answer nobody asked for", {9}, {11, 9}, {9}},
    };
    for (const auto& c : cases) {
        ComPortClient client = readyClient();
        std::vector<std::uint64_t> tickets;
        for (const std::uint8_t value : c.requests)
            tickets.push_back(client.requestControl(value, 100 + std::int64_t(tickets.size())));
        for (const std::uint8_t answer : c.answers) feed(client, sb({105, answer}));
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            const auto outcome = client.takeAnswer(tickets[i]);
            const int got = !outcome ? -1 : outcome->answered ? outcome->answer : 0;
            EXPECT_EQ(got, c.outcomes[i]) << c.name << ", request " << i;
        }
    }
}

// A server that never answers: the requests nobody waits for (heartbeats)
// are kept to a bound, and the oldest kept still tells the silence.
TEST(ComPortClient, RequestsOfASilentServerAreKeptToABound) {
    ComPortClient client = readyClient();
    for (int beat = 0; beat < 1000; ++beat)
        client.forget(client.requestControl(kRequestDtrState, 1000 + beat));
    EXPECT_EQ(client.oldestUnansweredNs(),
              1000 + 1000 - std::int64_t(ComPortClient::kMostRequestsKept));
    feed(client, sb({105, 8}));
    EXPECT_TRUE(client.oldestUnansweredNs());
}

// A server that keeps ending connections is tried again after 0.5 s, 1 s,
// 2 s, then every 4 s, said once when the pause reaches 4 s; a connection
// that lasted starts it afresh, and each address has its own pace.
TEST(ReconnectPacing, DoublesToFourSecondsSaysSoOnceAndReArms) {
    constexpr std::int64_t ms = 1'000'000;
    ReconnectPacing pacing;
    const std::string a = "rfc2217://a:1", b = "rfc2217://b:1";
    EXPECT_TRUE(pacing.mayConnect(a, 0));
    const struct {
        std::int64_t pauseMs;
        bool said;
    } steps[] = {{500, false}, {1000, false}, {2000, false},
                 {4000, true}, {4000, false}, {4000, false}};
    std::int64_t now = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(pacing.failed(a, now), step.said) << step.pauseMs;
        EXPECT_FALSE(pacing.mayConnect(a, now + step.pauseMs * ms - 1)) << step.pauseMs;
        EXPECT_TRUE(pacing.mayConnect(a, now + step.pauseMs * ms)) << step.pauseMs;
        EXPECT_TRUE(pacing.mayConnect(b, now));
        now += step.pauseMs * ms;
    }
    pacing.lasted(a);
    EXPECT_TRUE(pacing.mayConnect(a, now));
    for (const bool said : {false, false, false, true}) EXPECT_EQ(pacing.failed(a, now), said);
}

TEST(ControlAcknowledged, OnlyTheKnownSlipIsForgiven) {
    // The value asked for comes first, the server's answer second. 8 and 9 are DTR on and off, 11
    // and 12 RTS on and off, 5 and 6 BREAK on and off.
    EXPECT_TRUE(controlAcknowledged(8, 8));
    EXPECT_FALSE(controlAcknowledged(8, 9));
    EXPECT_FALSE(controlAcknowledged(11, 12));
    EXPECT_TRUE(controlAcknowledged(5, 5));
    EXPECT_TRUE(controlAcknowledged(6, 6));
    EXPECT_TRUE(controlAcknowledged(6, 5));   // gensio 2.6.2's answer to BREAK OFF
    EXPECT_FALSE(controlAcknowledged(5, 6));  // but not the other way round
    EXPECT_FALSE(controlAcknowledged(9, 8));
    // A request for the DTR state accepts a DTR state, here 9 for off; 5 speaks of BREAK and does
    // not answer it.
    EXPECT_TRUE(controlAcknowledged(kRequestDtrState, 9));
    EXPECT_FALSE(controlAcknowledged(kRequestDtrState, 5));
}

TEST(ComPortClient, ReportsBecomeLevelsAndCounts) {
    ComPortClient client(com1());
    client.start();
    EXPECT_EQ(client.inputs(), kUnavailable);
    // In ser2net's order: its first report right after DO, the state with
    // every delta bit set; the settings' answers; its answer to the mask, a
    // report with stale deltas. None of it counts.
    feed(client, join({{IAC, DO, CPO}, sb({107, 0x10 | 0x0f})}));
    // The high four bits are levels (0x10 is CTS), the low four are deltas. The level is taken
    // even before the settings are answered.
    EXPECT_EQ(client.inputs(), bitOf(Line::Cts));
    feed(client, join({settingsTaken(), sb({107, 0x10 | 0x0f})}));
    EXPECT_EQ(client.phase(), ComPortClient::Phase::Ready);
    EXPECT_EQ(client.inputs(), bitOf(Line::Cts));
    EXPECT_EQ(client.counts(), (InputCounts{0, 0, 0, 0}));
    // DCD on (a change), CTS pulsed (delta without a change), RI's trailing
    // edge with RI off before and after (a pulse), DSR nothing.
    feed(client, sb({107, 0x10 | 0x80 | 0x08 | 0x01 | 0x04}));
    EXPECT_EQ(client.inputs(), bitOf(Line::Cts) | bitOf(Line::Dcd));
    // CTS was on and still is, so its delta means off and on again: 2. DCD's delta and its new
    // level are the same change, counted once. RI's pulse is on and off: 2.
    EXPECT_EQ(client.counts(), (InputCounts{2, 1, 0, 2}));  // CTS, DCD, DSR, RI
    feed(client, sb({107, 0x00}));  // a server that sets no deltas: changes still count
    // CTS and DCD both fall, so each gains one: 2 to 3 and 1 to 2.
    EXPECT_EQ(client.counts(), (InputCounts{3, 2, 0, 2}));
    EXPECT_EQ(client.inputs(), 0u);
}

TEST(RemoteAddress, WrittenAsTheReadmeSays) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused, for the reason in service
        const char* service;
    };
    const char* format =
        "a remote port is written rfc2217://HOST:PORT, an IPv6 address in brackets";
    const Case cases[] = {
        {"rfc2217://127.0.0.1:7000", "127.0.0.1", "7000"},
        {"rfc2217://bench-pi.lab:2217", "bench-pi.lab", "2217"},
        {"rfc2217://[::1]:7000", "::1", "7000"},
        {"rfc2217://[fe80::1%eth0]:7000", "fe80::1%eth0", "7000"},
        {"rfc2217://::1:7000", nullptr, format},
        {"rfc2217://host:0", nullptr, "the port number must be 1 to 65535, not 0"},
        {"rfc2217://host:65536", nullptr, "the port number must be 1 to 65535, not 65536"},
        {"rfc2217://127.0.0.1:99999", nullptr, "the port number must be 1 to 65535, not 99999"},
        {"rfc2217://[::1]:1234567", nullptr, "the port number must be 1 to 65535, not 1234567"},
        {"rfc2217://host:", nullptr, format},
        {"rfc2217://:7000", nullptr, format},
        {"rfc2217://ho st:7000", nullptr, format},
        {"rfc2217://host:7000/x", nullptr, format},
        {"rfc2217://[::1:7000", nullptr, format},
        {"telnet://host:7000", nullptr, format},
    };
    for (const Case& each : cases) {
        std::string why;
        const auto address = parseRemoteAddress(each.text, &why);
        if (!each.host) {
            EXPECT_FALSE(address) << each.text;
            EXPECT_EQ(why, each.service) << each.text;
            continue;
        }
        ASSERT_TRUE(address) << each.text << ": " << why;
        EXPECT_EQ(address->host, each.host);
        EXPECT_EQ(address->service, each.service);
    }
}

}  // namespace
}  // namespace port
