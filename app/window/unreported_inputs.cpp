#include "unreported_inputs.h"

#include <QCoreApplication>

#include "port.h"
#include "port_calls.h"
#include "tpanel.h"

std::optional<QString> driverNotReporting(port::Line input) {
    char driver[64] = {};
    if (LINEREPORTED(port::numberOf(input), driver, sizeof driver) != 0) return std::nullopt;
    return QString::fromUtf8(driver);
}

QString notReportedSentence(port::Line input, const QString& driver) {
    return QCoreApplication::translate("UnreportedInputs",
                                       "%1: this adapter (%2) does not report %1")
        .arg(lineName(input), driver);
}

void markUnreportedInputs(const std::function<TPanel*(port::Line)>& squareOf) {
    for (const port::Line input : port::kInputs) {
        TPanel* square = squareOf(input);
        if (const auto driver = driverNotReporting(input))
            square->SetMark(TPanel::Mark::NotReported, notReportedSentence(input, *driver));
        else
            square->SetMark(TPanel::Mark::None);
    }
}
