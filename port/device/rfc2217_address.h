#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "line_device.h"

namespace port {

// A remote port's address as a port text names it: "rfc2217://HOST:PORT",
// HOST a name or an IPv4 address, or an IPv6 address in brackets
// ("rfc2217://[::1]:7000"); PORT 1 to 65535.
struct RemoteAddress {
    std::string host;     // without brackets
    std::string service;  // the port number, as digits
};

inline constexpr std::string_view kRemotePrefix = "rfc2217://";

bool namesRemotePort(std::string_view text);
// Nothing when the text is not a well-formed address; *why says what is wrong.
std::optional<RemoteAddress> parseRemoteAddress(std::string_view text, std::string* why);

// Looks the host up and connects to the first of its addresses that answers,
// within timeout altogether; the socket is non-blocking, without Nagle's
// delay. Blocks the calling thread (the library's device thread). On
// failure returns -1 and says why in *failure: Unreachable for a server
// that is not there (yet), which is looked for again; Refused for a name
// that does not exist.
int connectToServer(const RemoteAddress& address, std::chrono::milliseconds timeout,
                    OpenFailure* failure);

}  // namespace port
