// The window's tick rate with the timeline beside it: the window alone, the
// timeline open and following the present (painted at the screen's rate),
// and the timeline open, paused and zoomed in, while DTR is toggled every
// 2 ms on the simulated loopback plug (DTR → DSR and DCD), so that every
// tick has changes to take and the history keeps growing. Each case is
// counted over one-second windows; the median of them is its figure, and
// each is compared with the window alone.
//
//   timeline_benchmark [seconds=5]
//
// Runs on the platform Qt is given (xcb under run-benchmarks.sh's Xvfb).
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "form1.h"
#include "program_clock.h"
#include "timeline_view.h"
#include "timeline_window.h"
#include "toolkit.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int secondsAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "seconds=", 8) == 0) return std::max(1, std::atoi(argv[i] + 8));
    return 5;
}

// The ticks of each one-second window over the given seconds.
std::vector<double> ticksPerSecond(const long& ticks, int seconds) {
    std::vector<double> rates;
    for (int window = 0; window < seconds; ++window) {
        const long before = ticks;
        const std::int64_t start = timing::monotonicNs();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double elapsed = static_cast<double>(timing::monotonicNs() - start) / 1e9;
        rates.push_back(static_cast<double>(ticks - before) / elapsed);
    }
    return rates;
}

// What one frame of the traces costs to paint, following the present over
// the span the view starts with.
double frameMs(TimelineView* view) {
    view->setPaused(false);
    view->zoom(1.0 / 64.0);
    std::vector<double> times;
    for (int frame = 0; frame < 50; ++frame) {
        const std::int64_t start = timing::monotonicNs();
        view->grab();
        times.push_back(static_cast<double>(timing::monotonicNs() - start) / 1e6);
    }
    return median(times);
}

struct Case {
    const char* name;
    std::function<void()> setUp;
};

}  // namespace

int main(int argc, char** argv) {
    // The simulated plug only: a benchmark never opens a device of this machine.
    ::setenv("PORT_COM1", "loopback", 1);
    const int seconds = secondsAsked(argc, argv);
    TApplication application(argc, argv);
    application.Initialize();
    TForm1* form = nullptr;
    application.CreateForm(form);
    form->show();
    long ticks = 0;
    const auto tick = form->Timer1->OnTimer;
    form->Timer1->OnTimer = [&](TObject* sender) {
        ++ticks;
        tick(sender);
    };
    QTimer toggle;
    toggle.setTimerType(Qt::PreciseTimer);
    QObject::connect(&toggle, &QTimer::timeout, [form] { form->ToggleOutput(port::Line::Dtr); });
    toggle.start(2);

    const Case cases[] = {
        {"window_ticks_per_s", [] {}},
        {"timeline_following_ticks_per_s", [form] { form->ShowTimeline(); }},
        {"timeline_ticks_per_s",
         [form] {
             TimelineView* view = form->Timeline()->view();
             view->zoom(64.0);
             view->setPaused(true);
         }},
    };
    std::printf("%-36s %10s %10s %10s %8s\n", "the window's tick, DTR toggled every 2 ms", "median",
                "min", "max", "/window");
    double alone = 0;
    for (const Case& each : cases) {
        each.setUp();
        const std::vector<double> rates = ticksPerSecond(ticks, seconds);
        const double figure = median(rates);
        if (alone == 0) alone = figure;
        std::printf("%-36s %10.1f %10.1f %10.1f %8.3f\n", each.name, figure,
                    *std::min_element(rates.begin(), rates.end()),
                    *std::max_element(rates.begin(), rates.end()), figure / alone);
    }
    std::printf("history: %zu changes kept (at most %zu)\n",
                form->Timeline()->view()->history().size(), TimelineView::kMostChanges);
    std::printf("timeline_frame_ms (one paint of the traces, median of 50): %.3f\n",
                frameMs(form->Timeline()->view()));
    toggle.stop();
    form->close();
    return 0;
}
