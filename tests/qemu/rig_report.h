#pragma once

#include <string>

// What the programs in the guest tell the host, one line each on standard
// output. A row the guest can judge itself (a line read back, a colour) is
// "ok WHAT" or "FAIL WHAT: DETAIL"; a row only the host's register trace can
// judge is "check MARKER CONDITION | WHAT", which uart_trace_check reads.

void reportRow(bool passed, const std::string& what, const std::string& detail);

// condition is one of uart_trace_check's: "pulse", "start-order",
// "settings DIVISOR LCR",
// "unconfigured", "break 0|1", "off-order", and the timed ones:
// "timed PLAN_MS AGREE_MS RUNS CHANGES... = REPORTED...",
// "rts-pulses MS TOLERANCE_MS AGREEMENT_MS WIDTHS...", "wait-figure MS RUNS".
void expectInTrace(int marker, const std::string& condition, const std::string& what);
