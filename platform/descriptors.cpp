// SPDX-License-Identifier: MIT
#include "platform/descriptors.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

// Room to spare: the box and the font dialog, shown while the system had no other descriptor
// to give, took three at most at once (the icon theme's two files and the segment of a backing
// store), the font dialog's text boxes their compose tables.
constexpr size_t kSpare = 8;
// The threads drawing may use at once: more would only split a fill of this window further.
constexpr int kDrawingThreads = 4;
// The descriptors a new window takes at once: the icon theme's two files and the segment of its
// backing store.
constexpr size_t kWindowNeeds = 3;
// How often the reserve looks for holes below it and for what it lacks.
constexpr int kSinkMs = 1000;

std::array<int, kSpare> g_spare = [] {
    std::array<int, kSpare> none;
    none.fill(-1);
    return none;
}();
int g_released = 0;  // SpareDescriptors alive, one inside the other

// Moves the reserve down into the lowest free descriptors. Whatever closes a descriptor below
// it (a thread that ends, a file let go) leaves a hole there, and a limit lowered to the lowest
// free descriptor then leaves the reserve above the limit: let go, it gives nothing the system
// may hand out. Returns once no descriptor below the reserve's is free.
void sinkSpare()
{
    const int saved = errno;
    for (;;) {
        int *highest = std::max_element(g_spare.begin(), g_spare.end());
        if (*highest < 0)
            break;
        const int lower = ::fcntl(*highest, F_DUPFD_CLOEXEC, 0);
        if (lower < 0)
            break;
        if (lower > *highest) {
            ::close(lower);
            break;
        }
        ::close(*highest);
        *highest = lower;
    }
    errno = saved;
}

void takeSpare()
{
    const int saved = errno;
    for (int &fd : g_spare) {
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    errno = saved;
    sinkSpare();
}

void releaseSpare()
{
    const int saved = errno;
    for (int &fd : g_spare) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    errno = saved;
}

// The top-level widget `receiver` is, or whose window it is; nullptr for anything else. The
// events of a widget inside a window leave its backing store alone.
const QWidget *windowWidget(const QObject *receiver)
{
    if (receiver->isWidgetType()) {
        const auto *widget = static_cast<const QWidget *>(receiver);
        return widget->isWindow() ? widget : nullptr;
    }
    if (receiver->isWindowType()) {
        const auto *window = static_cast<const QWindow *>(receiver);
        const auto windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows) {
            if (w->windowHandle() == window)
                return w;
        }
    }
    return nullptr;
}

}  // namespace

void keepDescriptorsForTheWindow()
{
    // Qt 6.8 splits drawing over a pool of its own, which no program reaches; where a Qt has
    // none (Qt 6.4) the variable means nothing, and the global pool below does the drawing.
    qputenv("QT_NO_GUI_THREADPOOL", "1");
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = std::min(kDrawingThreads, std::max(1, pool->maxThreadCount()));
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(-1);
    // Every thread is started now, while descriptors are there: each task waits until all have
    // begun, so no two share a thread. The pool's waitForDone() would end the threads again.
    // The semaphores are shared with the tasks: a task may still be inside its last release
    // when this returns.
    struct Start {
        QSemaphore begun;
        QSemaphore go;
        QSemaphore ended;
    };
    const auto start = std::make_shared<Start>();
    for (int i = 0; i < threads; ++i) {
        pool->start([start] {
            start->begun.release();
            start->go.acquire();
            start->ended.release();
        });
    }
    start->begun.acquire(threads);
    start->go.release(threads);
    start->ended.acquire(threads);
    takeSpare();
    // The reserve sinks into holes below it as they open, and what the system could not give
    // back of it is taken once it can.
    auto *sink = new QTimer(qApp);
    sink->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(sink, &QTimer::timeout, sink, [] {
        if (g_released == 0)
            takeSpare();
    });
    sink->start(kSinkMs);
}

SpareDescriptors::SpareDescriptors()
{
    if (g_released++ == 0)
        releaseSpare();
}

SpareDescriptors::~SpareDescriptors()
{
    if (--g_released == 0)
        takeSpare();
}

bool SpareDescriptors::room() const
{
    const int saved = errno;
    std::array<int, kWindowNeeds> taken;
    taken.fill(-1);
    for (int &fd : taken)
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool all = std::ranges::all_of(taken, [](int fd) { return fd >= 0; });
    for (const int fd : taken) {
        if (fd >= 0)
            ::close(fd);
    }
    errno = saved;
    return all;
}

bool mayResizeBackingStore(const QObject *receiver, const QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::UpdateRequest:
    case QEvent::Resize:
    case QEvent::Show:
        break;
    default:
        return false;
    }
    const QWidget *window = windowWidget(receiver);
    if (window == nullptr || !window->isVisible())
        return false;
    const QBackingStore *store = window->backingStore();
    return store == nullptr || store->size() != window->size();
}

}  // namespace platform
