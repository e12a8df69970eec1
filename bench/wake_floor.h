#pragma once

#include "report.h"

// How late this machine lets a thread asleep in the kernel run once it is
// woken: a thread sleeps on a futex and stamps its wake, as the library's
// waiting thread does in TIOCMIWAIT, and the time from the FUTEX_WAKE to
// that stamp is taken changes times, with the same pauses as the stamp
// measurement. No stamp of a change can be earlier than this allows, so it
// says how much of a stamp's error is the machine's: wake_floor_p50_us and
// wake_floor_p99_us.
Figures wakeFloor(int changes);
