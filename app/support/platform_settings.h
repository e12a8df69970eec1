#pragma once

// What the program asks of the platform for its own threads, apart from Qt.

// The calling thread, and every thread it starts from now on, wakes on time
// rather than up to 50 us late: the window's thread ticks every millisecond,
// so call it on that thread before the port library starts its own.
void wakeOnTime();
