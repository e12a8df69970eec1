#include "platform_settings.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

void wakeOnTime() {
#ifdef __linux__
    // Linux lets a sleeping thread wake up to 50 us late so that wake-ups
    // can be merged; at a 1 ms interval that alone costs about one tick in
    // twenty. Threads this one starts from now on inherit the setting.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}
