// SPDX-License-Identifier: GPL-3.0-or-later
// The preview as the photographer sees it in the real editor window, on the preview's job of
// 10 JPEGs of 24 megapixels (bench/editor_support.h):
//   - first preview: from building the window (as the application does at launch) to the
//     first preview painted by the preview pane;
//   - key drag: the first row's opacity slider focused, an arrow key pressed every 16 ms for
//     one second from a thread of its own, as a held key's events reach the window whatever
//     the main thread is doing; "previews/s" counts the distinct previews the pane painted in
//     that second, "steady/s" the rate between the first and the last of them, and "settled"
//     the time from the last key to the pane painting its preview.
// Paints are counted by watching the pane's paint events, after the paint has been done.
//
//   ninja -C build window_bench
//   xvfb-run -a -s '-screen 0 1280x800x24' env QT_QPA_PLATFORM=xcb build/window_bench
//   taskset -c 0,1 build/window_bench    # the same on 2 cores (offscreen)
//
// Runs offscreen unless a platform is chosen. --runs N repeats the drag N times (5); --size WxH
// gives the window's content that size instead of the one it opens with (940x580).

#include <time.h>
#include <vips/vips8>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/editor_delegate.h"
#include "app/editor_view.h"
#include "app/editor_window.h"
#include "app/photo_row.h"
#include "app/preview_pane.h"
#include "app/sidebar.h"
#include "bench/editor_support.h"
#include "editor/editor_model.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int keyPresses = 63;  // 62 intervals of 16 ms: one second
constexpr auto keyInterval = std::chrono::milliseconds(16);

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Every preview the pane painted: when the paint was done and which preview it showed.
class PaintLog : public QObject {
  public:
    PaintLog(PreviewPane& pane, const EditorModel& model) : m_model(model) {
        pane.installEventFilter(this);
    }
    struct Paint {
        Clock::time_point done;
        qint64 preview;  // the shown image's cache key
    };
    std::vector<Paint> paints;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* pane = static_cast<PreviewPane*>(watched);
        static_cast<QObject*>(pane)->event(event);
        if (pane->content() == PreviewPane::Content::image && !pane->imageRect().isEmpty())
            paints.push_back({Clock::now(), shownKey()});
        return true;
    }

  private:
    qint64 shownKey() const {
        const QImage display = m_model.previewDisplayImage();
        return display.isNull() ? m_model.previewImage().cacheKey() : display.cacheKey();
    }
    const EditorModel& m_model;
};

// The editor as the application starts it, on the job.
struct Editor {
    EditorDelegate delegate;
    std::unique_ptr<PaintLog> log;

    Editor() : delegate(std::make_unique<EditorModel>(BenchSupport::previewJob())) {}
    void launch(QSize size) {
        delegate.applicationDidFinishLaunching();
        if (!size.isEmpty()) delegate.window()->resizeContent(size);
        log =
            std::make_unique<PaintLog>(*delegate.window()->view()->previewPane(), delegate.model());
    }
    EditorModel& model() { return delegate.model(); }
};

// Runs the event loop for the given time, as the application's loop runs.
void runEventLoop(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitForPaint(Editor& editor, std::size_t count) {
    return BenchSupport::waitFor([&] { return editor.log->paints.size() >= count; },
                                 std::chrono::minutes(1));
}

// The calling thread's CPU time so far.
double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + 1e-6 * double(t.tv_nsec);
}

struct DragFigures {
    double perSecond = 0, steady = 0, settledMs = 0, mainCpuMs = 0;
    int presses = 0;
};

DragFigures keyDrag(Editor& editor, QSlider& slider, Qt::Key key) {
    editor.model().work().waitUntilIdle();
    runEventLoop(std::chrono::milliseconds(200));
    const qint64 before = editor.log->paints.empty() ? 0 : editor.log->paints.back().preview;
    editor.log->paints.clear();
    const int valueBefore = slider.value();

    const auto start = Clock::now() + std::chrono::milliseconds(5);
    const double cpuBefore = threadCpuMilliseconds();
    std::thread hand([&] {
        for (int press = 0; press < keyPresses; ++press) {
            std::this_thread::sleep_until(start + press * keyInterval);
            QCoreApplication::postEvent(&slider,
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
            QCoreApplication::postEvent(&slider,
                                        new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
        }
    });
    const auto end = start + (keyPresses - 1) * keyInterval;
    runEventLoop(std::chrono::milliseconds(1000));
    const double mainCpu = threadCpuMilliseconds() - cpuBefore;
    runEventLoop(std::chrono::milliseconds(100));
    hand.join();
    editor.model().work().waitUntilIdle();
    runEventLoop(std::chrono::milliseconds(300));

    DragFigures figures;
    figures.mainCpuMs = mainCpu;
    figures.presses = std::abs(slider.value() - valueBefore);
    std::set<qint64> seen{before};
    std::vector<Clock::time_point> during;
    Clock::time_point settled = start;
    for (const PaintLog::Paint& paint : editor.log->paints) {
        if (!seen.insert(paint.preview).second) continue;
        settled = paint.done;
        if (paint.done <= start + std::chrono::seconds(1)) during.push_back(paint.done);
    }
    figures.perSecond = double(during.size());
    if (during.size() >= 2)
        figures.steady = double(during.size() - 1) * 1000 / milliseconds(during.back() - during[0]);
    figures.settledMs = milliseconds(settled - end);
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int runs = 5;
    QSize size;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        int width = 0, height = 0;
        if (option == "--size" && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2)
            size = QSize(width, height);
    }
    QApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    BenchSupport::previewJob();
    std::printf("platform %s, %d workers, load %s\n",
                QGuiApplication::platformName().toUtf8().constData(), Composite::workerCount(),
                loadAverage().c_str());

    std::vector<double> firsts, published;
    for (int run = 0; run < 3; ++run) {
        Editor editor;
        const auto start = Clock::now();
        Clock::time_point publishedAt;
        QObject::connect(&editor.model(), &EditorModel::previewChanged, [&] {
            if (publishedAt == Clock::time_point()) publishedAt = Clock::now();
        });
        editor.launch(size);
        if (!waitForPaint(editor, 1)) {
            std::fprintf(stderr, "window_bench: no preview painted\n");
            return 1;
        }
        firsts.push_back(milliseconds(editor.log->paints.front().done - start));
        published.push_back(milliseconds(publishedAt - start));
        editor.model().work().waitUntilIdle();
    }
    std::printf("first preview painted: %.0f ms (median of", median(firsts));
    for (double first : firsts) std::printf(" %.0f", first);
    std::printf("; published by the model after");
    for (double first : published) std::printf(" %.0f", first);
    std::printf(" ms)\n");

    Editor editor;
    editor.launch(size);
    if (!waitForPaint(editor, 1)) return 1;
    QSlider& slider = *editor.delegate.window()->view()->sidebar()->rowsInOrder().front()->slider();
    editor.delegate.window()->activateWindow();
    slider.setFocus();
    std::vector<double> rates, steadies;
    for (int run = 0; run < runs; ++run) {
        const Qt::Key key = slider.value() > 50 ? Qt::Key_Left : Qt::Key_Right;
        const DragFigures figures = keyDrag(editor, slider, key);
        std::printf(
            "key drag %d: %2.0f previews in the second (steady %.1f/s), %d steps, settled %.0f ms "
            "after the last key, main thread busy %.0f ms of the second\n",
            run + 1, figures.perSecond, figures.steady, figures.presses, figures.settledMs,
            figures.mainCpuMs);
        rates.push_back(figures.perSecond);
        steadies.push_back(figures.steady);
    }
    std::printf("previews per second in the window: %.1f (steady %.1f), median of %d; load %s\n",
                median(rates), median(steadies), runs, loadAverage().c_str());

    const bool few = Composite::workerCount() <= 2;
    const double firstGoal = few ? 1200 : 500, rateGoal = few ? 12 : 20;
    std::printf("\nGoals on %d cores\n", Composite::workerCount());
    std::printf("  %-40s %8.0f ms  goal <= %5.0f  %s\n", "first preview painted", median(firsts),
                firstGoal, median(firsts) <= firstGoal ? "met" : "NOT MET");
    std::printf("  %-40s %8.1f /s  goal >= %5.0f  %s\n", "previews painted while a key drags",
                median(rates), rateGoal, median(rates) >= rateGoal ? "met" : "NOT MET");
    return 0;
}
