#pragma once

#include <string>

// Says text to the user on standard error, as one line after the program's
// name: "linetester: cannot write the log /tmp/x.csv: permission denied".
void tellUser(const std::string& text);
