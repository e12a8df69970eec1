#pragma once

#include <libintl.h>

namespace port {

// Every sentence the library shows a person (PORTTEXT, its lines on standard
// error) passes through here, whole and with printf-style placeholders, so a
// translation can reorder it. gettext keeps the library free of Qt; the
// program binds the "linetester-port" domain to its installed catalogues.
inline const char* words(const char* english) { return dgettext("linetester-port", english); }

}  // namespace port
