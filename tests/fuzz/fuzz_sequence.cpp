// libFuzzer: any bytes as a sequence. Either steps or a problem, never both;
// a problem points inside the text at the step it names, and steps read
// back from their own texts give the same steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const linetester::ParsedSequence parsed = linetester::parseSequence(text);
    if (parsed.problem) {
        if (!parsed.steps.empty()) std::abort();
        if (parsed.problem->column < 1 || parsed.problem->column > text.size() + 1) std::abort();
        if (text.substr(parsed.problem->column - 1).find(parsed.problem->text) ==
            std::string_view::npos)
            std::abort();
        return 0;
    }
    if (parsed.steps.empty()) std::abort();
    std::string joined;
    for (const auto& step : parsed.steps) {
        if (step.duration.count() < 0) std::abort();
        joined += (joined.empty() ? "" : "|") + step.text;
    }
    const linetester::ParsedSequence again = linetester::parseSequence(joined);
    if (again.problem || again.steps.size() != parsed.steps.size()) std::abort();
    for (std::size_t i = 0; i < again.steps.size(); ++i)
        if (again.steps[i].duration != parsed.steps[i].duration ||
            again.steps[i].kind != parsed.steps[i].kind)
            std::abort();
    return 0;
}
