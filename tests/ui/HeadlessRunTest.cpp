// Boxes in a headless run: none is shown; each answers what Esc answers on a shown box, and its
// text is told to the report sink.

#include "ui/HeadlessRun.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "support/ModalDriver.h"
#include "ui/Dlg.h"
#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"

#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Turns the headless mode on for one scope, with a sink that collects the texts told.
class THeadlessScope final
{
public:
    // Headless mode is switched on, and the sink appends each told text to Told. The destructor
    // undoes both, so the mode does not reach later tests.
    THeadlessScope()
    {
        SetHeadlessRun(true);
        SetHeadlessReportSink([this](const QString& AText) { Told << AText; });
    }
    ~THeadlessScope()
    {
        SetHeadlessRun(false);
        SetHeadlessReportSink(nullptr);
    }
    // Copying is deleted because the sink captures this, so a copy would collect into the
    // original's list.
    THeadlessScope(const THeadlessScope&) = delete;
    THeadlessScope& operator=(const THeadlessScope&) = delete;

    QStringList Told;
};

// Prefix of every text told to the sink. The box's message follows it.
const QString NotShown = QStringLiteral("No display, box not shown: ");

// Each case first shows the box and presses Esc to learn its answer. It then checks that headless
// mode returns the same answer without showing anything.
TEST(HeadlessRunTest, MsgBoxAnswersAsEscWouldOnTheShownBox)
{
    const struct
    {
        const char* Name;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    } cases[] = {
        {"confirmation, yes and no", mtConfirmation, {}},
        {"error, OK", mtError, {}},
        {"OK and cancel", mtWarning, {mbOK, mbCancel}},
        {"yes, no and cancel", mtConfirmation, {mbYes, mbNo, mbCancel}},
        {"abort, retry and ignore", mtError, {mbAbort, mbRetry, mbIgnore}},
        {"close only", mtInformation, {mbClose}},
        {"all only", mtConfirmation, {mbAll}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TModalResult shown = mrNone;
        {
            TModalDriver driver([](QWidget* AWindow) { QTest::keyClick(AWindow, Qt::Key_Escape); });
            shown = TDlg::MsgBox(QStringLiteral("Текст"), c.Type, c.Buttons);
            ASSERT_TRUE(driver.ActionRan());
            ASSERT_FALSE(driver.TimedOut());
        }
        // The scope is built anew in each iteration, so Told holds only this case's single text.
        THeadlessScope headless;
        bool boxSeen = false;
        // The callback closes any window it gets and marks it seen. boxSeen must stay false.
        TModalDriver driver(
            [&boxSeen](QWidget* AWindow) {
                boxSeen = true;
                AWindow->close();
            },
            200);
        EXPECT_EQ(TDlg::MsgBox(QStringLiteral("Текст"), c.Type, c.Buttons), shown);
        EXPECT_FALSE(boxSeen);
        EXPECT_EQ(headless.Told, QStringList{NotShown + QStringLiteral("Текст")});
    }
}

TEST(HeadlessRunTest, ConfirmSaysNoOrAbortsAndTheDialogsCancel)
{
    THeadlessScope headless;
    // Without a cancel button Confirm answers false. With one it throws EAbort, as Esc does on a
    // shown box.
    EXPECT_FALSE(TDlg::Confirm(QStringLiteral("Восстановить соединение?")));
    EXPECT_THROW(TDlg::Confirm(QStringLiteral("Закрыть сессию?"), true), EAbort);
    EXPECT_EQ(TMsgDlg::ShowWarning(nullptr, QStringLiteral("Предупреждение"), {mbOK}), mrCancel);
    const ENError error(QStringLiteral("<ERROR/>"), QStringLiteral("Сообщение"),
                        QStringLiteral("Подробности"), 5);
    // The text told for the error dialog is the error's message, not its XML or details.
    EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrCancel);
    EXPECT_EQ(headless.Told, QStringList({NotShown + QStringLiteral("Восстановить соединение?"),
                                          NotShown + QStringLiteral("Закрыть сессию?"),
                                          NotShown + QStringLiteral("Предупреждение"),
                                          NotShown + QStringLiteral("Сообщение")}));
}

} // namespace
