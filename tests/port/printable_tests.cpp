// Text from outside (paths, settings) on its way to a terminal or a status
// line: every control character neutralised, UTF-8 kept, nothing else let by.
#include <gtest/gtest.h>

#include <string>

#include "printable.h"

namespace port {
namespace {

TEST(PrintableTest, NeutralisesControlsAndKeepsUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"tab\there", "tab?here"},
        {"\x1b[2J", "?[2J"},  // C0: ESC
        {"del\x7f", "del?"},  // DEL
        {"csi\x9b"
         "31m",
         "csi?31m"},  // C1 as a raw byte: CSI to many terminals
        {"csi\xc2\x9b"
         "31m",
         "csi?31m"},                           // C1 as UTF-8 (U+009B): one character
        {"nel\xc2\x85.", "nel?."},             // U+0085, next line
        {"Prüfkabel-µ", "Prüfkabel-µ"},        // UTF-8 stays
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},      // U+00A0 is no control
        {"latin1 \xfc", "latin1 ?"},           // not UTF-8
        {"overlong \xc0\xaf", "overlong ??"},  // an overlong '/' is no UTF-8 either
        {"cut \xe2\x82", "cut ??"},            // a sequence cut short
        {"surrogate \xed\xa0\x80", "surrogate ???"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown) << text;
}

TEST(PrintableTest, CutsLongTextAtWholeCharacters) {
    EXPECT_EQ(printable("abcdef", 4), "abcd...");
    EXPECT_EQ(printable("üüüüü", 2), "üü...");
    EXPECT_EQ(printable("abcd", 4), "abcd");
}

}  // namespace
}  // namespace port
