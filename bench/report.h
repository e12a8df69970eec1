#pragma once

#include <map>
#include <string>

// Benchmark figures by name, and by side ("reader", "baseline").
using Figures = std::map<std::string, double>;
using Results = std::map<std::string, Figures>;

// The median real time, in microseconds, of each benchmark in a Google
// Benchmark JSON file, named prefix + benchmark + "_us".
Figures tickCosts(const std::string& file, const std::string& prefix);

// Prints both sides side by side with the ratio baseline/reader, and writes
// them as JSON; false when the file cannot be written.
bool writeReport(Results& results, const std::string& jsonFile);
