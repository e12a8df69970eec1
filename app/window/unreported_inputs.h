#pragma once

// Inputs the port's driver cannot report (LINEREPORTED gives 0): their
// squares keep the inactive colour and carry the "not reported" mark, with a
// sentence that names the driver, so that a level the driver makes up is
// never shown as a measurement.

#include <QString>
#include <functional>
#include <optional>

#include "lines.h"

class LineSquare;

// The driver's name when the open port's driver cannot report input, else
// nothing (reported, or no port open).
std::optional<QString> driverNotReporting(port::Line input);

// "CTS: this adapter (cdc_acm) does not report CTS".
QString notReportedSentence(port::Line input, const QString& driver);

// Marks every input's square (squareOf gives it) as not reported, or clears
// the mark, as LINEREPORTED now says. Cheap enough for each change of the
// port's state, not meant for every tick.
void markUnreportedInputs(const std::function<LineSquare*(port::Line)>& squareOf);
