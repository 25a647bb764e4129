/*
 * Answers modal windows from a 10 ms timer on the GUI thread. On each tick Poll looks at the
 * active modal widget. A widget not yet handled is activated, read into a TDialogSeen and passed
 * to the next answer in order, or it is closed when no answer is left. The clock restarts at each
 * new window, so the time-out counts from the last one handled; a modal window still open past it
 * is closed through CloseAll. Ticks happen only while an event loop runs, such as a modal dialog's
 * own exec.
 */
#include "DialogScript.h"

#include "ui/MsgDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

QList<QPushButton*> VisibleButtons(QWidget* AWindow)
{
    QList<QPushButton*> buttons;
    for (QPushButton* button : AWindow->findChildren<QPushButton*>())
        if (button->isVisible())
            buttons << button;
    // Buttons are sorted by their x position within the window, so the buttons appear in order
    // from left to right; OK at x 200 comes before Cancel at x 300.
    std::sort(buttons.begin(), buttons.end(), [AWindow](QPushButton* A, QPushButton* B) {
        return A->mapTo(AWindow, QPoint()).x() < B->mapTo(AWindow, QPoint()).x();
    });
    return buttons;
}

TDialogSeen Read(QWidget* AWindow)
{
    TDialogSeen seen;
    seen.Class = QString::fromLatin1(AWindow->metaObject()->className());
    if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
        seen.Text = box->text();
    } else if (auto* dialog = qobject_cast<TMsgDlg*>(AWindow)) {
        seen.Text = dialog->DlgMessage();
        seen.Type = dialog->DlgType();
    } else if (auto* tree = AWindow->findChild<QTreeWidget*>(QStringLiteral("trvData"))) {
        if (auto* title = AWindow->findChild<QLabel*>(QStringLiteral("panTitleMsg")))
            seen.Text = title->text();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            seen.Text += u'\n' + tree->topLevelItem(i)->text(0);
    }
    for (QPushButton* button : VisibleButtons(AWindow))
        seen.Buttons << (button->objectName().isEmpty() ? button->text() : button->objectName());
    return seen;
}

} // namespace

TDialogScript::TDialogScript(QList<TAnswer> AAnswers, int ATimeoutMs)
    : FAnswers(std::move(AAnswers)), FTimeoutMs(ATimeoutMs)
{
    FClock.start();
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start(10);
}

void TDialogScript::Poll()
{
    // An answer may open another modal dialog whose exec runs the event loop, and
    // qWaitForWindowActive spins it too, so the timer can fire inside Poll. These nested ticks
    // return at once.
    if (FBusy)
        return;
    FBusy = true;
    QWidget* modal = QApplication::activeModalWidget();
    // FLast is a QPointer, so a deleted window resets it to null. A window that is still open on a
    // later tick is not read or answered twice.
    if (modal && modal != FLast) {
        FLast = modal;
        modal->activateWindow();
        (void)QTest::qWaitForWindowActive(modal, 1000);
        FSeen << Read(modal);
        if (FNext < FAnswers.size()) {
            FAnswers[FNext++](modal);
        } else {
            ++FUnexpected;
            CloseAll();
        }
        FClock.restart();
    } else if (modal && FClock.elapsed() > FTimeoutMs) {
        FTimedOut = true;
        CloseAll();
    }
    FBusy = false;
}

void TDialogScript::CloseAll()
{
    // Each round rejects or closes the top modal window, because closing it may bring up another
    // one beneath.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A window that is still the active modal one after reject or close did not go away; the
        // loop stops rather than spinning forever.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
}

TDialogScript::TAnswer PressButton(const QString& AName)
{
    return [AName](QWidget* AWindow) {
        for (QPushButton* button : VisibleButtons(AWindow)) {
            if (button->objectName() == AName) {
                // The first visible button with that object name is clicked, which emits the same
                // signals as a real press.
                button->click();
                return;
            }
        }
        // Only a failure is recorded; the window stays open until the time-out closes it.
        ADD_FAILURE() << "no visible button " << AName.toStdString();
    };
}

TDialogScript::TAnswer PressCaption(const QString& ACaption)
{
    return [ACaption](QWidget* AWindow) {
        for (QPushButton* button : VisibleButtons(AWindow)) {
            if (button->text() == ACaption) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no visible button " << ACaption.toStdString();
    };
}

TDialogScript::TAnswer After(std::function<void()> ABefore, TDialogScript::TAnswer AAnswer)
{
    return [ABefore = std::move(ABefore), AAnswer = std::move(AAnswer)](QWidget* AWindow) {
        // ABefore runs first, so it still sees the window open and unanswered.
        ABefore();
        AAnswer(AWindow);
    };
}
