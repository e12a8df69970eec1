#pragma once

#include <string_view>

namespace port {

// The library's one writer to standard error: one whole line per call, such
// as "COM1: device back". Its texts are the ones PORTTEXT gives.
void tellUser(std::string_view line);

}  // namespace port
