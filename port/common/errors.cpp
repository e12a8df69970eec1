#include "errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace port {

bool meansDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPROTO;
}

bool meansCannotSwitch(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

std::string errorWords(int error) {
    switch (error) {
        case EBUSY:
            return "in use by another program";
        case ENOENT:  // the library's paths all name device nodes
        case ENXIO:   // "no such device or address": there is no address to speak of
        case ENODEV:
            return "no such device";
        default:
            break;
    }
    std::string words = std::strerror(error);
    if (!words.empty())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace port
