/*
 * Prints through a fixed format, so a % in the message stays.
 */
#include "messages.h"

#include <cstdio>

void tellUser(const std::string& text) { std::fprintf(stderr, "linetester: %s\n", text.c_str()); }
