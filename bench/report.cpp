#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <set>

// Google Benchmark's JSON: the median real time of each benchmark, in µs.
Figures tickCosts(const std::string& file, const std::string& prefix) {
    QFile in(QString::fromStdString(file));
    Figures figures;
    if (!in.open(QIODevice::ReadOnly)) return figures;
    const QJsonArray runs = QJsonDocument::fromJson(in.readAll()).object()["benchmarks"].toArray();
    for (const auto& entry : runs) {
        const QJsonObject run = entry.toObject();
        if (run["aggregate_name"].toString() != "median") continue;
        const double scale = run["time_unit"].toString() == "ns"   ? 1e-3
                             : run["time_unit"].toString() == "ms" ? 1e3
                                                                   : 1;
        figures[prefix + run["run_name"].toString().toStdString() + "_us"] =
            run["real_time"].toDouble() * scale;
    }
    return figures;
}

bool writeReport(Results& results, const std::string& jsonFile) {
    std::set<std::string> keys;
    for (const auto& [side, figures] : results)
        for (const auto& [key, value] : figures) keys.insert(key);
    std::printf("%-42s %12s %12s %10s\n", "figure (medians unless p99)", "reader", "baseline",
                "base/read");
    QJsonObject json;
    for (const std::string& key : keys) {
        const bool hasReader = results["reader"].count(key),
                   hasBaseline = results["baseline"].count(key);
        const double reader = hasReader ? results["reader"][key] : -1,
                     baseline = hasBaseline ? results["baseline"][key] : -1;
        std::printf("%-42s %12.3f %12.3f", key.c_str(), reader, baseline);
        if (hasReader && hasBaseline && reader != 0)
            std::printf(" %10.2f\n", baseline / reader);
        else
            std::printf(" %10s\n", "-");
        QJsonObject row;
        if (hasReader) row["reader"] = reader;
        if (hasBaseline) row["baseline"] = baseline;
        json[QString::fromStdString(key)] = row;
    }
    QFile out(QString::fromStdString(jsonFile));
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(QJsonDocument(json).toJson());
    return true;
}
