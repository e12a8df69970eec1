#pragma once

#include <stdlib.h>

#include <string>

namespace testsupport {

// glibc takes a language's messages only in a locale that exists; the
// machine need not have de_DE generated, so a test makes its own in folder
// (localedef, from the locales package) and points LOCPATH there. False
// when localedef cannot make it.
inline bool makeGermanLocale(const std::string& folder) {
    const std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    return true;
}

}  // namespace testsupport
