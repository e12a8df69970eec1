/*
 * Turns raw samples and Google Benchmark output into named figures, then prints and saves them
 * side by side. Figures are gathered per side in a Results map; the tables pair two sides by
 * figure name, while the JSON turns the nesting round and groups the sides under each figure. A
 * figure that only one side has is still shown, without a ratio.
 */
#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <set>

double percentile(std::vector<double> values, double fraction) {
    // Works on its own copy, so the caller's order survives the sort.
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest index: for four values and fraction 0.9, 2.7 + 0.5 is cut
    // to 3, the largest value.
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Google Benchmark's JSON: the median real time of each benchmark, in µs.
Figures tickCosts(const std::string& file, const std::string& prefix) {
    QFile in(QString::fromStdString(file));
    Figures figures;
    if (!in.open(QIODevice::ReadOnly)) return figures;
    const QJsonArray runs = QJsonDocument::fromJson(in.readAll()).object()["benchmarks"].toArray();
    for (const auto& entry : runs) {
        const QJsonObject run = entry.toObject();
        // Single runs and the other aggregates are passed over, so a file made without repetitions
        // yields no figures.
        if (run["aggregate_name"].toString() != "median") continue;
        // 1500 ns becomes 1.5, and 2 ms becomes 2000.
        const double scale = run["time_unit"].toString() == "ns"   ? 1e-3
                             : run["time_unit"].toString() == "ms" ? 1e3
                                                                   : 1;
        figures[prefix + run["run_name"].toString().toStdString() + "_us"] =
            run["real_time"].toDouble() * scale;
    }
    return figures;
}

namespace {

// One table: the figures either side has, both sides and numerator/denominator.
void printComparison(Results& results, const Comparison& comparison) {
    std::set<std::string> keys;
    // Indexing adds an empty entry for a side not yet in results, which is why the map is not
    // const.
    for (const char* side : {comparison.numerator, comparison.denominator})
        for (const auto& [key, value] : results[side]) keys.insert(key);
    if (keys.empty()) return;
    std::printf("%-42s %12s %12s %10s\n", comparison.title, comparison.denominator,
                comparison.numerator, comparison.ratioName);
    for (const std::string& key : keys) {
        Figures &top = results[comparison.numerator], &bottom = results[comparison.denominator];
        // -1 stands in the column of a side that lacks the figure.
        const double above = top.count(key) ? top[key] : -1,
                     below = bottom.count(key) ? bottom[key] : -1;
        std::printf("%-42s %12.3f %12.3f", key.c_str(), below, above);
        if (top.count(key) && bottom.count(key) && below != 0)
            std::printf(" %10.2f\n", above / below);
        else
            std::printf(" %10s\n", "-");
    }
}

}  // namespace

bool writeReport(Results& results, const std::vector<Comparison>& comparisons,
                 const std::string& jsonFile) {
    for (std::size_t i = 0; i < comparisons.size(); ++i) {
        if (i > 0) std::printf("\n");
        printComparison(results, comparisons[i]);
    }
    QJsonObject json;
    for (const auto& [side, figures] : results)
        for (const auto& [key, value] : figures) {
            // QJsonObject is a value, so the row is copied out, extended and put back; that keeps
            // the sides entered earlier.
            QJsonObject row = json[QString::fromStdString(key)].toObject();
            row[QString::fromStdString(side)] = value;
            json[QString::fromStdString(key)] = row;
        }
    QFile out(QString::fromStdString(jsonFile));
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(QJsonDocument(json).toJson());
    return true;
}
