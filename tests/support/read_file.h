#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole of a text file a child process or the modem-line layer wrote;
// empty when there is none yet.
inline std::string readWholeFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace testsupport
