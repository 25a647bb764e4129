#include "ui/WindowBlocker.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

// The active window flashes 4 times at 75 ms intervals: its opacity dips and comes back.
constexpr int FlashCount = 4;
constexpr int FlashInterval = 75;
constexpr qreal FlashOpacity = 0.6;

} // namespace

TWindowBlocker::TWindowBlocker(QObject* AParent) : QObject(AParent) {}

TWindowBlocker& TWindowBlocker::Instance()
{
    Q_ASSERT(qApp && QThread::currentThread() == qApp->thread());
    static QPointer<TWindowBlocker> instance;
    if (!instance)
        instance = new TWindowBlocker(qApp);
    return *instance;
}

void TWindowBlocker::Block(QWidget* AWindow)
{
    Q_ASSERT(AWindow);
    int& count = FCounts[AWindow];
    if (count++ == 0) {
        connect(AWindow, &QObject::destroyed, this, [this, AWindow] {
            FCounts.remove(AWindow);
            UpdateFilter();
        });
    }
    UpdateFilter();
}

void TWindowBlocker::Release(QWidget* AWindow)
{
    const auto it = FCounts.find(AWindow);
    if (it == FCounts.end())
        return;
    if (--it.value() == 0) {
        FCounts.erase(it);
        disconnect(AWindow, &QObject::destroyed, this, nullptr);
    }
    UpdateFilter();
}

int TWindowBlocker::BlockCount(const QWidget* AWindow) const
{
    return FCounts.value(AWindow, 0);
}

void TWindowBlocker::UpdateFilter()
{
    const bool needed = !FCounts.isEmpty();
    if (needed == FFilterInstalled)
        return;
    if (needed)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    FFilterInstalled = needed;
}

void TWindowBlocker::Flash(QWidget* AWindow)
{
    QApplication::beep();
    const QPointer<QWidget> window(AWindow);
    const qreal opacity = AWindow->windowOpacity();
    for (int step = 1; step <= 2 * FlashCount; ++step) {
        QTimer::singleShot(step * FlashInterval, this, [window, opacity, step] {
            if (window)
                window->setWindowOpacity(step % 2 == 1 ? FlashOpacity * opacity : opacity);
        });
    }
    Q_EMIT WindowFlashed(AWindow);
}

// On a blocked window, while the application has an active window: a press flashes the active
// window with a beep, other mouse and wheel events are dropped, and closing is refused. In the
// background everything passes.
bool TWindowBlocker::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    const QEvent::Type type = AEvent->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::Wheel;
    if ((!mouse && type != QEvent::Close) || !AWatched->isWidgetType())
        return false;
    QWidget* window = static_cast<QWidget*>(AWatched)->window();
    if (!FCounts.contains(window))
        return false;

    if (type == QEvent::Close) {
        // Only the window manager's close is refused; the program may still close the window.
        if (!AEvent->spontaneous() || AWatched != window)
            return false;
        AEvent->ignore();
        return true;
    }
    QWidget* active = QApplication::activeWindow();
    if (!active || active == window)
        return false;
    if (type == QEvent::MouseButtonPress)
        Flash(active);
    return true;
}
