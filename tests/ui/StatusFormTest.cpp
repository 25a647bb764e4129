/*
 * Exercises the status window through its IStatusForm interface: each test gets a fresh instance
 * from GetStatusFormIntf, reaches the TStatusForm behind the TStatusFormAdapter, and looks up
 * child widgets by object name. Values set through the interface are checked against the caption
 * label, the eliding info label and the progress bar. Modal behaviour is driven two ways.
 * ShowModal runs its own loop while TModalDriver acts on the window from inside it. setModal and
 * unsetModal start and end a modal state whose effect on other top-level windows is read from the
 * shared TWindowBlocker's per-window block counts.
 */
#include "support/ModalDriver.h"
#include "ui/EllipsisLabel.h"
#include "ui/StatusFormAdapter.h"
#include "ui/WindowBlocker.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// GetStatusFormIntf fills in the pointer for the given flags. The tests expect flag 1 to show
// Cancel, flag 2 to show the Hide button, and 3 to show both.
std::shared_ptr<IStatusForm> NewStatus(int AFlags)
{
    std::shared_ptr<IStatusForm> status;
    GetStatusFormIntf(AFlags, status);
    return status;
}

// The static_cast relies on every instance from GetStatusFormIntf being a TStatusFormAdapter;
// nothing here checks it.
TStatusForm* FormOf(const std::shared_ptr<IStatusForm>& AStatus)
{
    return static_cast<TStatusFormAdapter&>(*AStatus).Form();
}

template <typename T>
T* Find(const std::shared_ptr<IStatusForm>& AStatus, const char* AName)
{
    return FormOf(AStatus)->findChild<T*>(QString::fromLatin1(AName));
}

// An ordinary application window with one button, shown.
class TAppWindow
{
public:
    // The window is laid out, shown and awaited before the constructor returns, so it already
    // exists when a test starts a modal state. The tests expect windows opened after a state began
    // not to be counted as blocked by it.
    TAppWindow()
    {
        auto* layout = new QVBoxLayout(&Window);
        Button = new QPushButton(QStringLiteral("Действие"), &Window);
        layout->addWidget(Button);
        Window.resize(200, 100);
        Window.show();
        (void)QTest::qWaitForWindowExposed(&Window);
    }

    // The number of modal states currently blocking this window; each nested state adds one.
    int Blocks() const { return TWindowBlocker::Instance().BlockCount(&Window); }

    QWidget Window;
    QPushButton* Button = nullptr;
};

// Activation is asynchronous under a window manager, so the wait lets later checks of
// QApplication::activeWindow and of clicks see the window as active.
void ActivateAndWait(QWidget* AWindow)
{
    AWindow->activateWindow();
    (void)QTest::qWaitForWindowActive(AWindow);
}

} // namespace

// Pins the defaults a caller sees before setting anything, including the interface id and the
// initial window size.
TEST(StatusFormTest, NewWindowShowsTheStartState)
{
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    TStatusForm* form = FormOf(status);
    EXPECT_EQ(IStatusForm::IID, QUuid(QStringLiteral("{678E3D22-3F61-46F0-BC5B-9FC311FA4E44}")));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->objectName(), QStringLiteral("StatusForm"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Статус"));
    EXPECT_EQ(status->GetCaption(), QStringLiteral("Выполнение..."));
    EXPECT_EQ(Find<QLabel>(status, "labCaption")->text(), QStringLiteral("Выполнение..."));
    EXPECT_EQ(status->GetInfo(), QString());
    EXPECT_TRUE(status->GetProgressMode());
    EXPECT_EQ(status->GetMax(), 100);
    EXPECT_EQ(status->GetPosition(), 0);
    const auto* bar = Find<QProgressBar>(status, "ProgressBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(form->size(), QSize(471, 141));
}

// Each setter must show on the widgets at once, with no event loop run between setting and
// checking.
TEST(StatusFormTest, PropertiesDriveTheLabelsAndTheBar)
{
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    const auto* bar = Find<QProgressBar>(status, "ProgressBar");
    status->SetCaption(QStringLiteral("Получение файлов"));
    status->SetInfo(QStringLiteral("client\\a.dll"));
    EXPECT_EQ(Find<QLabel>(status, "labCaption")->text(), QStringLiteral("Получение файлов"));
    EXPECT_EQ(Find<TEllipsisLabel>(status, "labInfo")->text(), QStringLiteral("client\\a.dll"));
    EXPECT_EQ(status->GetInfo(), QStringLiteral("client\\a.dll"));

    status->SetMax(10);
    status->SetPosition(4);
    EXPECT_EQ(status->GetMax(), 10);
    EXPECT_EQ(status->GetPosition(), 4);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 4);

    // Indeterminate mode sets the bar range to 0..0, which QProgressBar draws as a busy indicator.
    // The stored Max of 10 and Position of 4 are kept, so switching back restores the bar to 10
    // and 4.
    status->SetProgressMode(false);
    EXPECT_FALSE(status->GetProgressMode());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0); // the running bar
    EXPECT_EQ(status->GetMax(), 10);
    EXPECT_EQ(status->GetPosition(), 4);

    status->SetProgressMode(true);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 4);

    // The position stays inside the range.
    status->SetPosition(25);
    EXPECT_EQ(status->GetPosition(), 10);
    // The position is clamped to 0..Max. Lowering Max to 5 pulls the stored 10 down to 5, and a
    // negative position becomes 0.
    status->SetMax(5);
    EXPECT_EQ(status->GetPosition(), 5);
    status->SetPosition(-3);
    EXPECT_EQ(status->GetPosition(), 0);
}

// Visibility is read only after Show(), because children of a hidden window report isVisible
// false. Flags 0 to 3 cover every combination of the two buttons.
TEST(StatusFormTest, FlagsChooseTheButtons)
{
    struct TCase
    {
        int Flags;
        bool Cancel;
        bool Background;
    };
    const TCase cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Flags);
        const std::shared_ptr<IStatusForm> status = NewStatus(c.Flags);
        status->Show();
        const auto* btnCancel = Find<QPushButton>(status, "btnCancel");
        const auto* btnBackground = Find<QPushButton>(status, "btnBackground");
        EXPECT_EQ(btnCancel->isVisible(), c.Cancel);
        EXPECT_EQ(btnBackground->isVisible(), c.Background);
        EXPECT_EQ(btnCancel->text(), QStringLiteral("Отмена"));
        EXPECT_EQ(btnBackground->text(), QStringLiteral("Скрыть"));
        // With both buttons present, Hide sits to the left of Cancel, and Cancel keeps its fixed
        // 80 by 20 size.
        if (c.Cancel && c.Background) {
            EXPECT_LT(btnBackground->x(), btnCancel->x());
            EXPECT_EQ(btnCancel->size(), QSize(80, 20));
        }
    }
}

// ShowModal blocks in its own loop, so TModalDriver runs each case's action from inside that loop
// on the window it finds. Each case shows which way of ending maps to which modal result.
TEST(StatusFormTest, ShowModalEndsWithTheModalResult)
{
    // For a button name, builds an action that clicks that button on the window the driver passes
    // in.
    const auto click = [](const char* AName) {
        return [AName](QWidget* AWindow) {
            AWindow->findChild<QPushButton*>(QString::fromLatin1(AName))->click();
        };
    };
    struct TCase
    {
        const char* Name;
        int Flags;
        std::function<void(IStatusForm&, QWidget*)> Action;
        TModalResult Expected;
    };
    // Cancel, Esc and the close box end with mrCancel, Hide ends with mrOk, and Close() through
    // the interface ends with mrClose. The close box case uses flags 0, so it needs no buttons.
    const TCase cases[] = {
        {"Cancel", 3, [&](IStatusForm&, QWidget* AWindow) { click("btnCancel")(AWindow); },
         mrCancel},
        {"Background", 3, [&](IStatusForm&, QWidget* AWindow) { click("btnBackground")(AWindow); },
         mrOk},
        {"Esc", 3, [](IStatusForm&, QWidget* AWindow) { QTest::keyClick(AWindow, Qt::Key_Escape); },
         mrCancel},
        {"CloseBox", 0, [](IStatusForm&, QWidget* AWindow) { AWindow->close(); }, mrCancel},
        {"Close", 3, [](IStatusForm& AStatus, QWidget*) { AStatus.Close(); }, mrClose},
        {"EscWithoutCancelDoesNothing", 2,
         [](IStatusForm& AStatus, QWidget* AWindow) {
             // Without the Cancel flag, Esc is ignored: once the key event is processed the window
             // is still shown, and only Close() ends the loop.
             QTest::keyClick(AWindow, Qt::Key_Escape);
             QCoreApplication::processEvents();
             EXPECT_TRUE(AWindow->isVisible());
             AStatus.Close();
         },
         mrClose},
        {"HideAndShowKeepTheLoop", 3,
         [](IStatusForm& AStatus, QWidget* AWindow) {
             // Hide only hides the window and the modal loop stays, so Show brings back the same
             // loop's window and Close still ends it with mrClose.
             AStatus.Hide();
             QCoreApplication::processEvents();
             EXPECT_FALSE(AWindow->isVisible());
             EXPECT_TRUE(static_cast<TStatusForm*>(AWindow)->InModalState());
             AStatus.Show();
             QCoreApplication::processEvents();
             EXPECT_TRUE(AWindow->isVisible());
             AStatus.Close();
         },
         mrClose},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::shared_ptr<IStatusForm> status = NewStatus(c.Flags);
        // The action calls back into the same interface whose ShowModal is running on the stack
        // below it.
        TModalDriver driver([&](QWidget* AWindow) { c.Action(*status, AWindow); });
        EXPECT_EQ(status->ShowModal(), c.Expected);
        // Whichever way the loop ends, the driver must have run its action without timing out, on
        // the status window itself. The window must then be hidden and out of the modal state.
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_FALSE(driver.TimedOut());
        EXPECT_EQ(driver.Window(), FormOf(status));
        EXPECT_FALSE(FormOf(status)->isVisible());
        EXPECT_FALSE(FormOf(status)->InModalState());
    }
}

// Outside a modal state, Close only hides the window and leaves ModalResult at mrNone.
TEST(StatusFormTest, CloseOutsideAModalStateHidesTheWindow)
{
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    status->Show();
    EXPECT_TRUE(FormOf(status)->isVisible());
    status->Close();
    EXPECT_FALSE(FormOf(status)->isVisible());
    EXPECT_EQ(FormOf(status)->ModalResult(), mrNone);
}

// setModal shows the window and adds one block to each other open window, including an outer
// status window, but not to itself. unsetModal removes exactly the blocks its own setModal added.
TEST(StatusFormTest, NestedModalStatesStackTheirBlocks)
{
    TAppWindow first;
    TAppWindow second;
    const std::shared_ptr<IStatusForm> outer = NewStatus(3);
    const std::shared_ptr<IStatusForm> inner = NewStatus(3);
    TStatusForm* outerForm = FormOf(outer);
    TStatusForm* innerForm = FormOf(inner);
    const auto blocks = [&](const QWidget* AWindow) {
        return TWindowBlocker::Instance().BlockCount(AWindow);
    };

    outer->setModal();
    EXPECT_TRUE(outerForm->isVisible());
    EXPECT_TRUE(outerForm->InModalState());
    EXPECT_EQ(first.Blocks(), 1);
    EXPECT_EQ(second.Blocks(), 1);
    EXPECT_EQ(blocks(outerForm), 0);

    TAppWindow later; // opened after the modal state began: not blocked
    EXPECT_EQ(later.Blocks(), 0);

    // The inner state also blocks the outer form and the later window, so windows blocked by both
    // states reach a count of 2.
    inner->setModal();
    EXPECT_EQ(first.Blocks(), 2);
    EXPECT_EQ(second.Blocks(), 2);
    EXPECT_EQ(blocks(outerForm), 1);
    EXPECT_EQ(later.Blocks(), 1);
    EXPECT_EQ(blocks(innerForm), 0);

    // Ending the inner state returns every count to its value before inner setModal, including 0
    // for the later window.
    inner->unsetModal();
    EXPECT_FALSE(innerForm->isVisible());
    EXPECT_EQ(first.Blocks(), 1);
    EXPECT_EQ(second.Blocks(), 1);
    EXPECT_EQ(blocks(outerForm), 0);
    EXPECT_EQ(later.Blocks(), 0);

    innerForm->unsetModal(); // a second call changes nothing
    EXPECT_EQ(first.Blocks(), 1);

    outer->unsetModal();
    EXPECT_FALSE(outerForm->isVisible());
    EXPECT_FALSE(outerForm->InModalState());
    EXPECT_EQ(first.Blocks(), 0);
    EXPECT_EQ(second.Blocks(), 0);
}

// During a modal state, a click on a blocked window is swallowed and emits WindowFlashed with the
// status window. Activation stays on the status window.
TEST(StatusFormTest, ClickOnABlockedWindowFlashesTheActiveWindow)
{
    TAppWindow app;
    QSignalSpy clicked(app.Button, &QPushButton::clicked);
    QSignalSpy flashed(&TWindowBlocker::Instance(), &TWindowBlocker::WindowFlashed);
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    status->setModal();
    ActivateAndWait(FormOf(status));
    ASSERT_EQ(QApplication::activeWindow(), FormOf(status));

    QTest::mouseClick(app.Button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_EQ(flashed.count(), 1);
    EXPECT_EQ(flashed.at(0).at(0).value<QWidget*>(), FormOf(status));
    EXPECT_EQ(QApplication::activeWindow(), FormOf(status));

    // The window manager cannot close a blocked window; the program can.
    QCloseEvent fromWindowManager;
    // The spontaneous mark makes the event look as if the window system delivered it, which is how
    // the blocker tells it apart from a close the program sends.
    QSpontaneKeyEvent::setSpontaneous(&fromWindowManager);
    qApp->notify(&app.Window, &fromWindowManager); // sendEvent would drop the spontaneous mark
    EXPECT_FALSE(fromWindowManager.isAccepted());
    QCloseEvent fromProgram;
    QCoreApplication::sendEvent(&app.Window, &fromProgram);
    EXPECT_TRUE(fromProgram.isAccepted());

    // The status window itself goes on working.
    QTest::mouseClick(Find<QPushButton>(status, "btnCancel"), Qt::LeftButton);
    // A Cancel click during setModal records mrCancel but does not hide the window; only
    // unsetModal ends the state.
    EXPECT_EQ(FormOf(status)->ModalResult(), mrCancel);
    EXPECT_TRUE(FormOf(status)->isVisible());

    status->unsetModal();
    // After unsetModal the window is no longer blocked: the click reaches the button and no
    // further flash is emitted.
    ActivateAndWait(&app.Window);
    QTest::mouseClick(app.Button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(flashed.count(), 1);
}

// In the modal state Close only records mrClose. The window stays shown and the app window stays
// blocked until unsetModal.
TEST(StatusFormTest, CloseInTheModalStateOnlySetsTheResult)
{
    TAppWindow app;
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    status->setModal();
    status->Close();
    EXPECT_EQ(FormOf(status)->ModalResult(), mrClose);
    EXPECT_TRUE(FormOf(status)->isVisible());
    EXPECT_EQ(app.Blocks(), 1);
    status->unsetModal();
    EXPECT_FALSE(FormOf(status)->isVisible());
    EXPECT_EQ(app.Blocks(), 0);
}

// Hiding every top-level window first checks that setModal and unsetModal still work when there is
// no other window to block.
TEST(StatusFormTest, ModalStateWithoutOtherWindowsEndsAndCloses)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    const std::shared_ptr<IStatusForm> status = NewStatus(0);
    status->setModal();
    EXPECT_TRUE(FormOf(status)->InModalState());
    status->unsetModal();
    EXPECT_FALSE(FormOf(status)->InModalState());
    EXPECT_FALSE(FormOf(status)->isVisible());
}

// Dropping the last reference while the modal state is active must remove its block, so the app
// window takes clicks again afterwards.
TEST(StatusFormTest, DestroyingTheWindowInTheModalStateLetsTheWindowsGo)
{
    TAppWindow app;
    {
        const std::shared_ptr<IStatusForm> status = NewStatus(3);
        status->setModal();
        EXPECT_EQ(app.Blocks(), 1);
    }
    EXPECT_EQ(app.Blocks(), 0);
    QSignalSpy clicked(app.Button, &QPushButton::clicked);
    ActivateAndWait(&app.Window);
    QTest::mouseClick(app.Button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

// Short text fits on one line unchanged. Long text is elided so that the last visible line ends
// with U+2026, while GetInfo still returns the whole text.
TEST(StatusFormTest, LongInformationEndsWithAnEllipsis)
{
    const std::shared_ptr<IStatusForm> status = NewStatus(3);
    status->Show();
    const auto* labInfo = Find<TEllipsisLabel>(status, "labInfo");

    status->SetInfo(QStringLiteral("Сравнение файлов"));
    EXPECT_EQ(labInfo->VisibleLines(), QStringList{QStringLiteral("Сравнение файлов")});

    QString longText;
    for (int i = 0; i < 20; ++i)
        longText += QStringLiteral("Получение файла module%1.dll; ").arg(i);
    status->SetInfo(longText);
    const QStringList lines = labInfo->VisibleLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // When only one line is shown, that line carries the ellipsis, so one character is chopped
    // before it is compared as a prefix of the full text. With several lines, the first is
    // compared whole.
    EXPECT_TRUE(longText.startsWith(lines.first().chopped(lines.size() == 1 ? 1 : 0)));
    EXPECT_EQ(status->GetInfo(), longText);
}
