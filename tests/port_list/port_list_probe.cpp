// Lists the ports of the machine it runs on through the library's C call,
// one line a port, fields separated by " | ". The test runs it under strace
// to see every file it opens.
#include <cstdio>
#include <vector>

#include "port.h"

int main() {
    std::vector<port_info> ports(static_cast<std::size_t>(PORTLIST(nullptr, 0)));
    const int count = PORTLIST(ports.data(), static_cast<int32_t>(ports.size()));
    if (count != static_cast<int>(ports.size())) {
        std::fprintf(stderr, "the ports changed between two listings\n");
        return 1;
    }
    for (const port_info& p : ports) {
        std::printf("%s | %s | %s | %s | %s | %s | %s\n", p.device, p.by_id, p.description, p.maker,
                    p.model, p.serial, p.usb_id);
    }
    return 0;
}
