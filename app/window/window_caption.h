#pragma once

namespace linetester {

// The window's title. Tests and benchmarks find the running program's window
// by it.
inline constexpr char kWindowCaption[] = "Programm:  Wendrak";

}  // namespace linetester
