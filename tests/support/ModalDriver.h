#pragma once

// TModalDriver: acts on a modal window from inside its modal loop, so that a test can call a
// function that shows a window modally and waits for it. Create it right before that call:
//
//     TModalDriver driver([](QWidget* AWindow) { QTest::keyClick(AWindow, Qt::Key_Escape); });
//     EXPECT_EQ(TMsgDlg::ShowDlg(...), mrCancel);
//     EXPECT_TRUE(driver.ActionRan());
//
// The action runs once on the first window that QApplication::activeModalWidget() reports
// (activated first, so that shortcuts reach it). No test hangs: when no modal window appears
// within the time-out, or the window is still open the time-out after the action, every modal
// window is closed by force and TimedOut() turns true.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

class TModalDriver final : public QObject
{
public:
    explicit TModalDriver(std::function<void(QWidget*)> AAction, int ATimeoutMs = 5000)
        : FAction(std::move(AAction)), FTimeoutMs(ATimeoutMs)
    {
        FClock.start();
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start(10);
    }

    bool ActionRan() const noexcept { return FActionRan; }
    bool TimedOut() const noexcept { return FTimedOut; }
    // The window the action ran on (null once it is destroyed).
    QWidget* Window() const noexcept { return FWindow; }

private:
    void Poll()
    {
        if (FBusy)
            return;
        FBusy = true;
        QWidget* modal = QApplication::activeModalWidget();
        if (!FActionRan && modal) {
            FActionRan = true;
            FWindow = modal;
            modal->activateWindow();
            (void)QTest::qWaitForWindowActive(modal, 1000);
            FAction(modal);
            FClock.restart();
        } else if (modal && FClock.elapsed() > FTimeoutMs) {
            ForceClose();
        } else if (!FActionRan && FClock.elapsed() > FTimeoutMs) {
            FTimedOut = true;
            FTimer.stop();
        }
        FBusy = false;
    }

    void ForceClose()
    {
        FTimedOut = true;
        while (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            if (QApplication::activeModalWidget() == modal) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->done(0);
                else
                    modal->hide();
            }
            if (QApplication::activeModalWidget() == modal)
                break;
        }
    }

    std::function<void(QWidget*)> FAction;
    int FTimeoutMs;
    QElapsedTimer FClock;
    QTimer FTimer;
    QPointer<QWidget> FWindow;
    bool FActionRan = false;
    bool FTimedOut = false;
    bool FBusy = false;
};
