#include "errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "words.h"

namespace port {

bool meansDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPROTO;
}

std::string errorWords(int error) {
    switch (error) {
        case EBUSY:
            return words("in use by another program");
        case ENOENT:  // the library's paths all name device nodes
        case ENXIO:   // "no such device or address": there is no address to speak of
        case ENODEV:
            return words("no such device");
        default:
            break;
    }
    std::string words = std::strerror(error);
    if (!words.empty())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace port
