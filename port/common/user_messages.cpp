#include "user_messages.h"

#include <cstdio>

namespace port {

void tellUser(std::string_view line) {
    // One call, so lines from two threads never interleave.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace port
