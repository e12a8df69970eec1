/*
 * Puts the port library's answer about each input onto that input's square, so a mark left from an
 * earlier port is cleared by the same call.
 */
#include "unreported_inputs.h"

#include <QCoreApplication>

#include "line_square.h"
#include "port.h"
#include "port_calls.h"

std::optional<QString> driverNotReporting(port::Line input) {
    char driver[64] = {};
    // Only an answer of 0 leads to a mark; the zero-filled buffer then gives an empty name if none
    // was written.
    if (LINEREPORTED(port::numberOf(input), driver, sizeof driver) != 0) return std::nullopt;
    return QString::fromUtf8(driver);
}

QString notReportedSentence(port::Line input, const QString& driver) {
    return QCoreApplication::translate("UnreportedInputs",
                                       "%1: this adapter (%2) does not report %1")
        .arg(lineName(input), driver);
}

void markUnreportedInputs(const std::function<LineSquare*(port::Line)>& squareOf) {
    for (const port::Line input : port::kInputs) {
        LineSquare* square = squareOf(input);
        if (const auto driver = driverNotReporting(input))
            square->SetMark(LineSquare::Mark::NotReported, notReportedSentence(input, *driver));
        else
            square->SetMark(LineSquare::Mark::None);
    }
}
