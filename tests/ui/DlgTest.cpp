/*
 * These tests check the message boxes of TDlg as a user would meet them. Each case builds a
 * TBoxView and hands TModalDriver a callback made by ReadAndAnswer, then calls TDlg. The callback
 * records the box's title, text, icon and button captions, and answers either by clicking a
 * caption or by pressing Esc. The test then compares TDlg's result or exception, and the recorded
 * view, with the case. The view is captured by reference, so it is declared before the driver and
 * the call in each iteration. The cases cover the button sets and what they return, Confirm's
 * silent abort, OK boxes that abort afterwards, and messages formatted from values.
 */
#include "ui/Dlg.h"
#include "common/Exceptions.h"
#include "support/ModalDriver.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Filled by ReadAndAnswer from the open box. Buttons holds the captions in left-to-right screen
// order.
struct TBoxView
{
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// Reads the box, then clicks the button with ACaption (or presses Esc for an empty caption).
std::function<void(QWidget*)> ReadAndAnswer(TBoxView& AView, const QString& ACaption)
{
    // AView is captured by reference and must outlive the box. ACaption is copied, because the
    // caller's string may be gone by the time the box opens.
    return [&AView, ACaption](QWidget* AWindow) {
        auto* box = qobject_cast<QMessageBox*>(AWindow);
        // A failed ASSERT returns only from this lambda, leaving the view empty, so the test's
        // later checks on the view fail too.
        ASSERT_NE(box, nullptr);
        AView.Title = box->windowTitle();
        AView.Text = box->text();
        AView.Icon = box->icon();
        QList<QAbstractButton*> buttons = box->buttons();
        // Sorting by x gives the on-screen order. The tests still sort before comparing, since
        // that order varies by platform.
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* A, QAbstractButton* B) { return A->x() < B->x(); });
        for (const QAbstractButton* button : buttons)
            AView.Buttons << button->text();
        // Esc lets the box choose its own escape answer, and that answer is what these cases pin
        // down.
        if (ACaption.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : buttons) {
            if (button->text() == ACaption) {
                button->click();
                return;
            }
        }
        // Reached when no button has the caption. The box is left unanswered.
        ADD_FAILURE() << "no button " << ACaption.toStdString();
    };
}

} // namespace

// An empty button set gives a default set per type: confirmation shows two buttons answering mrYes
// and mrNo, and every other type shows one answering mrOk. Esc gives mrNo on the two-button
// confirmation, mrOk on a lone OK, and mrCancel when Cancel is present.
TEST(DlgTest, MsgBoxShowsTheButtonSetAndReturnsItsResults)
{
    struct TCase
    {
        const char* Name;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        QMessageBox::Icon Icon;
        QStringList Captions;
        QString Press; // empty: Esc
        TModalResult Expected;
    };
    const TCase cases[] = {
        {"ConfirmationDefault",
         mtConfirmation,
         {},
         QMessageBox::Question,
         {QStringLiteral("Да"), QStringLiteral("Нет")},
         QStringLiteral("Да"),
         mrYes},
        {"ConfirmationDefaultNo",
         mtConfirmation,
         {},
         QMessageBox::Question,
         {QStringLiteral("Да"), QStringLiteral("Нет")},
         QStringLiteral("Нет"),
         mrNo},
        {"ConfirmationDefaultEsc",
         mtConfirmation,
         {},
         QMessageBox::Question,
         {QStringLiteral("Да"), QStringLiteral("Нет")},
         QString(),
         mrNo},
        {"WarningDefault",
         mtWarning,
         {},
         QMessageBox::Warning,
         {QStringLiteral("ОК")},
         QStringLiteral("ОК"),
         mrOk},
        {"ErrorDefaultEsc",
         mtError,
         {},
         QMessageBox::Critical,
         {QStringLiteral("ОК")},
         QString(),
         mrOk},
        {"InformationDefault",
         mtInformation,
         {},
         QMessageBox::Information,
         {QStringLiteral("ОК")},
         QStringLiteral("ОК"),
         mrOk},
        {"CustomDefault",
         mtCustom,
         {},
         QMessageBox::NoIcon,
         {QStringLiteral("ОК")},
         QStringLiteral("ОК"),
         mrOk},
        {"OKCancelEsc",
         mtWarning,
         {mbOK, mbCancel},
         QMessageBox::Warning,
         {QStringLiteral("ОК"), QStringLiteral("Отмена")},
         QString(),
         mrCancel},
        {"Abort",
         mtError,
         {mbAbort, mbRetry, mbIgnore},
         QMessageBox::Critical,
         {QStringLiteral("Прервать"), QStringLiteral("Повторить"), QStringLiteral("Пропустить")},
         QStringLiteral("Прервать"),
         mrAbort},
        {"Retry",
         mtError,
         {mbAbort, mbRetry, mbIgnore},
         QMessageBox::Critical,
         {QStringLiteral("Прервать"), QStringLiteral("Повторить"), QStringLiteral("Пропустить")},
         QStringLiteral("Повторить"),
         mrRetry},
        {"Ignore",
         mtError,
         {mbAbort, mbRetry, mbIgnore},
         QMessageBox::Critical,
         {QStringLiteral("Прервать"), QStringLiteral("Повторить"), QStringLiteral("Пропустить")},
         QStringLiteral("Пропустить"),
         mrIgnore},
        {"All",
         mtConfirmation,
         {mbAll},
         QMessageBox::Question,
         {QStringLiteral("Все")},
         QStringLiteral("Все"),
         mrAll},
        {"NoToAll",
         mtConfirmation,
         {mbNoToAll},
         QMessageBox::Question,
         {QStringLiteral("Нет для всех")},
         QStringLiteral("Нет для всех"),
         mrNoToAll},
        {"YesToAll",
         mtConfirmation,
         {mbYesToAll},
         QMessageBox::Question,
         {QStringLiteral("Да для всех")},
         QStringLiteral("Да для всех"),
         mrYesToAll},
        {"Close",
         mtInformation,
         {mbClose},
         QMessageBox::Information,
         {QStringLiteral("Закрыть")},
         QStringLiteral("Закрыть"),
         mrClose},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBoxView view;
        TModalDriver driver(ReadAndAnswer(view, c.Press));
        EXPECT_EQ(TDlg::MsgBox(QStringLiteral("Текст сообщения"), c.Type, c.Buttons), c.Expected);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_FALSE(driver.TimedOut());
        // Every box carries the same title, whatever its type.
        EXPECT_EQ(view.Title, QStringLiteral("Обновление клиентской части"));
        EXPECT_EQ(view.Text, QStringLiteral("Текст сообщения"));
        EXPECT_EQ(view.Icon, c.Icon);
        // The order on screen is the platform's; the set is ours.
        QStringList shown = view.Buttons;
        QStringList expected = c.Captions;
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
}

// Without a cancel button, Esc answers false. With one, both Cancel and Esc throw EAbort instead
// of returning.
TEST(DlgTest, ConfirmAnswersOrAbortsSilently)
{
    struct TCase
    {
        const char* Name;
        bool CancelButton;
        QString Press;
        QStringList Captions;
        int Expected; // 1 true, 0 false, -1 silent abort
    };
    const QStringList yesNo = {QStringLiteral("Да"), QStringLiteral("Нет")};
    const QStringList yesNoCancel = {QStringLiteral("Да"), QStringLiteral("Нет"),
                                     QStringLiteral("Отмена")};
    const TCase cases[] = {
        {"Yes", false, QStringLiteral("Да"), yesNo, 1},
        {"No", false, QStringLiteral("Нет"), yesNo, 0},
        {"EscIsNo", false, QString(), yesNo, 0},
        {"YesWithCancel", true, QStringLiteral("Да"), yesNoCancel, 1},
        {"NoWithCancel", true, QStringLiteral("Нет"), yesNoCancel, 0},
        {"Cancel", true, QStringLiteral("Отмена"), yesNoCancel, -1},
        {"EscIsCancel", true, QString(), yesNoCancel, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBoxView view;
        TModalDriver driver(ReadAndAnswer(view, c.Press));
        // 2 matches no expected value, so a call that neither returned nor threw EAbort cannot
        // pass.
        int result = 2;
        try {
            result =
                TDlg::Confirm(QStringLiteral("Восстановить соединение?"), c.CancelButton) ? 1 : 0;
        } catch (const EAbort&) {
            result = -1;
        }
        EXPECT_EQ(result, c.Expected);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_EQ(view.Icon, QMessageBox::Question);
        QStringList shown = view.Buttons;
        QStringList expected = c.Captions;
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
}

// Info, Warn and Error each show only OK. When AAbort is true, EAbort is thrown only after the box
// was answered, as ActionRan confirms in both modes.
TEST(DlgTest, InfoWarnAndErrorShowOKAndMayAbortAfterwards)
{
    struct TCase
    {
        const char* Name;
        std::function<void(const QString&, bool)> Show;
        QMessageBox::Icon Icon;
    };
    const TCase cases[] = {
        {"Info", [](const QString& AMsg, bool AAbort) { TDlg::Info(AMsg, AAbort); },
         QMessageBox::Information},
        {"Warn", [](const QString& AMsg, bool AAbort) { TDlg::Warn(AMsg, AAbort); },
         QMessageBox::Warning},
        {"Error", [](const QString& AMsg, bool AAbort) { TDlg::Error(AMsg, AAbort); },
         QMessageBox::Critical},
    };
    for (const TCase& c : cases) {
        for (const bool abortMode : {false, true}) {
            // Labels each case as, for example, "Warn" or "Warn abort".
            SCOPED_TRACE(testing::Message() << c.Name << (abortMode ? " abort" : ""));
            TBoxView view;
            TModalDriver driver(ReadAndAnswer(view, QStringLiteral("ОК")));
            bool aborted = false;
            try {
                c.Show(QStringLiteral("Готово"), abortMode);
            } catch (const EAbort&) {
                aborted = true;
            }
            EXPECT_EQ(aborted, abortMode);
            EXPECT_TRUE(driver.ActionRan());
            EXPECT_EQ(view.Icon, c.Icon);
            EXPECT_EQ(view.Buttons, QStringList{QStringLiteral("ОК")});
            EXPECT_EQ(view.Text, QStringLiteral("Готово"));
        }
    }
}

TEST(DlgTest, FormsWithValuesFormatTheMessageFirst)
{
    TBoxView view;
    TModalDriver driver(ReadAndAnswer(view, QStringLiteral("Отмена")));
    // %s takes the string and %d the number: the value 12 prints as 12.
    EXPECT_EQ(
        TDlg::YesNoCancel(QStringLiteral("Сохранить %s (%d КБ)?"), {QStringLiteral("A.txt"), 12}),
        mrCancel);
    EXPECT_EQ(view.Text, QStringLiteral("Сохранить A.txt (12 КБ)?"));

    TBoxView warnView;
    TModalDriver warnDriver(ReadAndAnswer(warnView, QStringLiteral("ОК")));
    // The throw comes after the box has been shown, because warnView.Text is filled in.
    EXPECT_THROW(TDlg::Warn(QStringLiteral("Файл %s занят"), {QStringLiteral("a")}, true), EAbort);
    EXPECT_EQ(warnView.Text, QStringLiteral("Файл a занят"));

    // A pattern that does not fit its values fails before any box is shown.
    try {
        // A string value for %d raises EConvertError.
        TDlg::MsgBox(QStringLiteral("%d"), {QStringLiteral("x")}, mtWarning);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Format '%d' invalid or incompatible with argument"));
    }
}
