// A probe preloaded into the program under benchmark, so the program itself
// carries no counters: it counts ticks by standing in front of the library's
// CTS (each tick reads CTS once), change events by standing in front of
// NEXTCHANGE (proving that the counting really ran, and keeping the stamp of
// the latest change of CTS), and frames by standing
// in front of QBackingStore::flush, through which Qt Widgets hands every
// repaint of the window to the X server. All forward to the real function.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "port.h"
#include "probe_counters.h"
#include "program_clock.h"

namespace {

ProbeCounters* counters() {
    static ProbeCounters* mapped = []() -> ProbeCounters* {
        const char* file = std::getenv("BENCH_PROBE_FILE");
        if (!file) return nullptr;
        const int fd = ::open(file, O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* memory =
            ::mmap(nullptr, sizeof(ProbeCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return memory == MAP_FAILED ? nullptr : static_cast<ProbeCounters*>(memory);
    }();
    return mapped;
}

template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t CTS() {
    static const auto next = real<std::int32_t (*)()>("CTS");
    if (ProbeCounters* c = counters()) c->ticks.fetch_add(1, std::memory_order_relaxed);
    return next();
}

__attribute__((visibility("default"))) std::int32_t NEXTCHANGE(port_change* change) {
    static const auto next = real<std::int32_t (*)(port_change*)>("NEXTCHANGE");
    const std::int32_t taken = next(change);
    if (ProbeCounters* c = counters(); c && taken == 1) {
        c->changes.fetch_add(1, std::memory_order_relaxed);
        if (change->how == PORT_SEEN_COUNTED) c->counted.fetch_add(1, std::memory_order_relaxed);
        if (change->line == PORT_CTS) {
            c->lastCtsStampNs.store(change->monotonic_ns);
            c->ctsChanges.fetch_add(1);  // after the stamp: a reader that sees it sees the stamp
        }
    }
    return taken;
}

// QBackingStore::flush(const QRegion&, QWindow*, const QPoint&), by its
// mangled name: a C++ member cannot be defined twice, a symbol can be.
__attribute__((visibility("default"))) void _ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint(
    void* self, const void* region, void* window, const void* offset) {
    using Flush = void (*)(void*, const void*, void*, const void*);
    static const auto next = real<Flush>("_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint");
    next(self, region, window, offset);
    if (ProbeCounters* c = counters()) {
        const std::int64_t now = timing::monotonicNs();
        std::int64_t none = 0;
        c->firstFrameNs.compare_exchange_strong(none, now);
        c->lastFrameNs.store(now);
        c->frames.fetch_add(1);
    }
}

}  // extern "C"
