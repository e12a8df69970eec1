#pragma once

#include <QString>

// An errno value in the user's language as it stands inside a sentence:
// strerror's words, their first letter made small where the language writes
// them so (English: "permission denied"), strerror's own capital kept where it
// keeps one (German: "Keine Berechtigung"). The rule and the catalogue that
// answers it for a language are the port library's (port::errorWords), so an
// error reads alike from the library and from the program. The one place
// app/ turns an errno into words.
QString systemErrorWords(int error);
