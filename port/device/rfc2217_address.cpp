/*
 * Turns the text of a remote port into a host and port number, then opens a TCP connection to it.
 * parseRemoteAddress works on the text alone; connectToServer resolves its result and tries the
 * found addresses in turn until one connects. One deadline, set before the lookup, covers the
 * attempts together. The caller gets a connected non-blocking descriptor to close, or -1 with the
 * failure filled in.
 */
#include "rfc2217_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "errors.h"
#include "printable.h"
#include "words.h"

namespace port {
namespace {

bool allDigits(std::string_view text) {
    // Without this an empty port, as in "host:", would pass the loop below unchecked.
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A host name or IP address: letters, digits and . - _ : % only, so nothing
// that could be read as anything else reaches the resolver or a status line.
bool plainHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                        c == '%';
        if (!ok) return false;
    }
    return true;
}

// Waits for a non-blocking connect to end, until deadline; 0 or the errno.
int finishConnect(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLOUT, 0};
    // Clamped to 0 because poll takes a negative timeout as no limit: a deadline already past
    // still gets one immediate look.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    // A socket turns writable when its connect fails too, so the outcome has to be read from
    // SO_ERROR.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

// Tries one address. Returns the connected descriptor with *error 0, or -1 with the errno in
// *error and the socket closed.
int connectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline,
               int* error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    *error = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (*error == EINPROGRESS) *error = finishConnect(fd, deadline);
    if (*error != 0) {
        ::close(fd);
        return -1;
    }
    // Small writes go out at once instead of being gathered. The result is ignored, as the
    // connection works without it.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

bool namesRemotePort(std::string_view text) {
    // substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
    return text.substr(0, kRemotePrefix.size()) == kRemotePrefix;
}

std::optional<RemoteAddress> parseRemoteAddress(std::string_view text, std::string* why) {
    const auto fail = [&]() -> std::optional<RemoteAddress> {
        *why = words("a remote port is written rfc2217://HOST:PORT, an IPv6 address in brackets");
        return std::nullopt;
    };
    if (!namesRemotePort(text)) return fail();
    std::string_view rest = text.substr(kRemotePrefix.size());
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return fail();
        // "[::1]:4000" has its bracket at 4, so the host is the 3 characters "::1" and the rest
        // ":4000".
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (rest.empty() || rest.front() != ':') return fail();
        rest.remove_prefix(1);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:4000", which the colon
        // check below then refuses.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return fail();
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return fail();  // IPv6 needs brackets
    }
    if (!plainHost(host) || !allDigits(rest)) return fail();
    // More than five characters become 0 and fail the range check, so strtol never sees a number
    // that could overflow: "70000" is refused by its value, "123456" by its length.
    const long number = rest.size() > 5 ? 0 : std::strtol(std::string(rest).c_str(), nullptr, 10);
    if (number < 1 || number > 65535) {
        *why = sentence(words("the port number must be 1 to 65535, not %s"), printable(rest, 20));
        return std::nullopt;
    }
    return RemoteAddress{std::string(host), std::string(rest)};
}

int connectToServer(const RemoteAddress& address, std::chrono::milliseconds timeout,
                    OpenFailure* failure) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is digits already, so no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
    if (lookup == EAI_NONAME) {
        failure->refuse(OpenFailure::Refused, words("no such host"));
        return -1;
    }
    if (lookup != 0) {
        failure->refuse(OpenFailure::Unreachable, ::gai_strerror(lookup));
        return -1;
    }
    int fd = -1;
    int error = ECONNREFUSED;
    // An address that uses up the time leaves the later ones only an immediate look. If all fail,
    // the error reported is the last one's.
    for (const addrinfo* each = found; each && fd < 0; each = each->ai_next)
        fd = connectOne(*each, deadline, &error);
    ::freeaddrinfo(found);
    if (fd < 0) failure->refuse(OpenFailure::Unreachable, errorWords(error));
    return fd;
}

}  // namespace port
