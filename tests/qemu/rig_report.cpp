/*
 * Prints each row and flushes it, so none sits buffered if the program dies.
 */
#include "rig_report.h"

#include <cstdio>

// detail is dropped when the row passed.
void reportRow(bool passed, const std::string& what, const std::string& detail) {
    if (passed)
        std::printf("ok %s\n", what.c_str());
    else
        std::printf("FAIL %s: %s\n", what.c_str(), detail.c_str());
    std::fflush(stdout);
}

void expectInTrace(int marker, const std::string& condition, const std::string& what) {
    std::printf("check %d %s | %s\n", marker, condition.c_str(), what.c_str());
    std::fflush(stdout);
}
