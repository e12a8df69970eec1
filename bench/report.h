#pragma once

#include <map>
#include <string>
#include <vector>

// Benchmark figures by name, and by side ("reader", "baseline", "counting",
// "uncounted").
using Figures = std::map<std::string, double>;
using Results = std::map<std::string, Figures>;

// The value below which fraction (0 to 1) of values lie, the nearest one
// taken; -1 for no values.
double percentile(std::vector<double> values, double fraction);

// The median real time, in microseconds, of each benchmark in a Google
// Benchmark JSON file, named prefix + benchmark + "_us".
Figures tickCosts(const std::string& file, const std::string& prefix);

// Two sides compared in one table: the denominator's column, the
// numerator's, and the ratio numerator/denominator under ratioName.
struct Comparison {
    const char* title;
    const char* denominator;
    const char* numerator;
    const char* ratioName;
};

// Prints one table for each comparison, and writes every side's figures as
// JSON ({"figure": {"side": value}}); false when the file cannot be written.
bool writeReport(Results& results, const std::vector<Comparison>& comparisons,
                 const std::string& jsonFile);
