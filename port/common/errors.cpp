#include "errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "words.h"

namespace port {
namespace {

// The system's error words (strerror, in the user's language) start with a
// capital; inside a sentence English starts them small, but German keeps the
// capital of a noun ("Datei oder Verzeichnis nicht gefunden"). As GTK does for
// the text's direction, the catalogue answers for its language.
bool systemWordsStartSmall() {
    // TRANSLATORS: "strerror-case:lower" where the system's error messages
    // start with a small letter inside a sentence, as in English;
    // "strerror-case:keep" where they keep their capital, as in German.
    return std::strcmp(words("strerror-case:lower"), "strerror-case:keep") != 0;
}

}  // namespace

bool meansDeviceGone(int error) {
    // ECONNRESET: a remote port's connection closed or reset by its server;
    // ENOBUFS: one dropped because its server did nothing but flood it.
    return error == EIO || error == ENXIO || error == ENODEV || error == EPROTO ||
           error == ECONNRESET || error == ENOBUFS;
}

bool meansCannotSwitch(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

std::string errorWords(int error) {
    switch (error) {
        case EBUSY:
            return words("in use by another program");
        case ENOENT:  // the library's paths all name device nodes
        case ENXIO:   // "no such device or address": there is no address to speak of
        case ENODEV:
            return words("no such device");
        case ECONNRESET:  // only remote ports' connections reset
            return words("the server closed the connection");
        case EREMOTEIO:  // only remote ports: a server's answer that refuses
            return words("the server refused it");
        case ENOBUFS:  // only remote ports: a connection dropped for flooding
            return words(
                "the server sent without pause and answered nothing, so the "
                "connection was dropped");
        default:
            break;
    }
    std::string words = std::strerror(error);
    if (!words.empty() && systemWordsStartSmall())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace port
