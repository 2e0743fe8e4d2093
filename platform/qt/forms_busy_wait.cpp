#include "platform/forms.h"

#include "platform/threads.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// While work runs: the windows are painted but take no input (dropped, not
// held back for later, so nothing done meanwhile runs once the work ends),
// their buttons are disabled, the cursor says that the program is busy, and
// closing a window asks the work to stop. Afterwards each window's focus is
// where it was: disabling the focused button hands it on to the next
// control, and a Return meant for the button would land there.
class BusyWindows : public QObject {
public:
    explicit BusyWindows(std::atomic<bool>& stopRequested) : stopRequested_(stopRequested)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            // The window's own record: it holds even while the window is
            // inactive, as it is right after the file dialogs.
            if (QWidget* focused = window->focusWidget())
                focused_.emplace_back(focused);
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
                if (button->isEnabled()) {
                    button->setEnabled(false);
                    disabled_.emplace_back(button);
                }
            }
        }
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        QApplication::instance()->installEventFilter(this);
    }

    ~BusyWindows() override
    {
        QApplication::instance()->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
        for (const QPointer<QAbstractButton>& button : disabled_) {
            if (button != nullptr)
                button->setEnabled(true);
        }
        for (const QPointer<QWidget>& widget : focused_) {
            if (widget != nullptr && widget->isEnabled())
                widget->setFocus(Qt::OtherFocusReason);
        }
    }

    BusyWindows(const BusyWindows&) = delete;
    BusyWindows& operator=(const BusyWindows&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (IsUserInput(event->type()))
            return true;
        // The window closes as usual; the program then ends, and the work
        // has nothing to finish for it.
        if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            stopRequested_ = true;
        return false;
    }

private:
    std::atomic<bool>& stopRequested_;
    std::vector<QPointer<QAbstractButton>> disabled_;
    std::vector<QPointer<QWidget>> focused_;
};

}  // namespace

void RunWhileResponsive(const std::function<void(const std::atomic<bool>& stopRequested)>& work)
{
    std::atomic<bool> stopRequested = false;
    if (QApplication::instance() == nullptr) {
        work(stopRequested);
        return;
    }

    QEventLoop loop;
    BusyWindows busy(stopRequested);
    auto quitLoop = [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); };
    WorkerCall worker([&] { work(stopRequested); }, quitLoop);
    if (!worker.Start()) {
        work(stopRequested);  // no thread to be had: the window waits, as it must
        return;
    }

    loop.exec();
    // The loop also ends when the program is told to quit, with the work
    // still going: it is stopped and waited for all the same.
    stopRequested = true;
    worker.Join();
    worker.RethrowFailure();
}
