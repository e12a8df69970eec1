#include "errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace port {

bool meansDeviceGone(int error) {
    // ECONNRESET: a remote port's connection closed or reset by its server.
    return error == EIO || error == ENXIO || error == ENODEV || error == EPROTO ||
           error == ECONNRESET;
}

std::string errorWords(int error) {
    switch (error) {
        case EBUSY:
            return "in use by another program";
        case ENOENT:  // the library's paths all name device nodes
        case ENXIO:   // "no such device or address": there is no address to speak of
        case ENODEV:
            return "no such device";
        case ECONNRESET:  // only remote ports' connections reset
            return "the server closed the connection";
        case EREMOTEIO:  // only remote ports: a server's answer that refuses
            return "the server refused it";
        default:
            break;
    }
    std::string words = std::strerror(error);
    if (!words.empty())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace port
