#include "system_error.h"

#include <libintl.h>

#include <cstring>

#include "user_language.h"

namespace {

// The port library's catalogue says whether its language starts the system's
// error words small ("strerror-case:lower", English) or keeps their capital
// ("strerror-case:keep", German).
bool systemWordsStartSmall() {
    return std::strcmp(dgettext(kLibraryTextDomain, "strerror-case:lower"), "strerror-case:keep") !=
           0;
}

}  // namespace

QString systemErrorWords(int error) {
    QString words = QString::fromLocal8Bit(std::strerror(error));
    if (!words.isEmpty() && systemWordsStartSmall()) words[0] = words[0].toLower();
    return words;
}
