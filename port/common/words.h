#pragma once

#include <libintl.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace port {

// Every sentence the library shows a person (PORTTEXT, its lines on standard
// error) passes through here, whole and with printf-style placeholders, so a
// translation can reorder it. gettext keeps the library free of Qt; the
// program binds the "linetester-port" domain to its installed catalogues.
inline const char* words(const char* english) { return dgettext("linetester-port", english); }

namespace detail {
inline const char* argument(const std::string& text) { return text.c_str(); }
inline const char* argument(const char* text) { return text; }
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
Number argument(Number number) {
    return number;
}
}  // namespace detail

// A sentence of words() with its placeholders filled: strings for %s, whole
// numbers for %d and %ld, as the sentence says:
//   sentence(words("%s: device lost: %s: %s"), portName, path, why)
template <typename... Arguments>
std::string sentence(const char* format, const Arguments&... arguments) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int length = std::snprintf(nullptr, 0, format, detail::argument(arguments)...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, detail::argument(arguments)...);
#pragma GCC diagnostic pop
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace port
