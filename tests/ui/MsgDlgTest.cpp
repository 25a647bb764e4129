/*
 * Tests TMsgDlg, a dialog that shows a message beside a typed icon with either a row of buttons
 * or, in its error layout, a fixed OK button and foldable details. TShownMsgDlg builds a dialog
 * through the setters and Init, then shows it non-modally so that tests can read its geometry and
 * its children by object name. The static ShowDlg, ShowWarning and ShowException run modally.
 * Tests of those entry points give a TModalDriver an action to perform on the window inside the
 * modal loop, then check that the action ran and did not time out. The cases cover length scaling,
 * button order and results, final punctuation, sizing and wrapping, keys, folding details,
 * clipboard copies and the texts taken from each exception kind.
 */
#include "ui/MsgDlg.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "support/ModalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The OK caption is built from this letter plus a Latin K, and the last check of the button test
// confirms that its first character is this letter and not a Latin O.
const QChar CyrillicO(0x041E);

// A dialog laid out by Init and shown (not modally), with its posted layout step done.
class TShownMsgDlg
{
public:
    // The setters must run before Init, which lays the dialog out from them; the result of
    // qWaitForWindowActive is ignored, so a window that never becomes active does not fail the
    // setup, and processEvents then completes the posted layout so that sizes read afterwards are
    // final.
    TShownMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                 TMsgDlgButtons AButtons)
    {
        Dialog.SetDlgType(AType);
        Dialog.SetInfo(AInfo);
        Dialog.SetDlgMessage(AMsg);
        Dialog.SetDlgBtns(AButtons);
        Init = Dialog.Init();
        Dialog.show();
        Dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&Dialog);
        QCoreApplication::processEvents();
    }

    // Returns nullptr when no child of type T has that object name; tests dereference the result
    // directly, so the names used here must match the dialog's objectName values.
    template <typename T>
    T* Find(const char* AName)
    {
        return Dialog.findChild<T*>(QString::fromLatin1(AName));
    }

    TMsgDlg Dialog;
    bool Init = false;
};

QStringList Captions(const QList<QPushButton*>& AButtons)
{
    QStringList captions;
    for (const QPushButton* button : AButtons)
        captions << button->text();
    return captions;
}

// Counts visual lines after wrapping by summing the line count of each block's layout; one long
// paragraph is a single block, so it counts as several lines once it wraps, and the count is only
// meaningful after layout.
int LineCount(const QPlainTextEdit* AMemo)
{
    int lines = 0;
    for (QTextBlock block = AMemo->document()->begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    return lines;
}

QString ClipboardText()
{
    return QGuiApplication::clipboard()->text();
}

QSize ScreenSize()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

} // namespace

// Lengths are designed for 120 dpi and scaled by dpi/120: 70 at 96 dpi gives 70*96/120 = 56, and 8
// at 96 dpi gives 6.4, which is expected as 6.
TEST(MsgDlgTest, ScaledLengthsAreGivenFor120Dpi)
{
    struct TCase
    {
        int Value;
        int PixelsPerInch;
        int Expected;
    };
    const TCase cases[] = {
        {70, 96, 56}, {70, 120, 70}, {70, 144, 84}, {10, 96, 8},
        {8, 96, 6},   {5, 96, 4},    {5, 144, 6},   {0, 96, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Value << " at " << c.PixelsPerInch);
        EXPECT_EQ(TMsgDlg::Scaled(c.Value, c.PixelsPerInch), c.Expected);
    }
}

TEST(MsgDlgTest, BottomRowFollowsTheButtonSetInMemberOrder)
{
    struct TCase
    {
        const char* Name;
        TMsgDlgButtons Buttons;
        QStringList Captions;
        QList<TModalResult> Results;
        int DefaultIndex; // -1: none
    };
    const QString ok = CyrillicO + QStringLiteral("K");
    // The row follows the member order of the set, not the order of the arguments:
    // GivenInReverseOrder passes Close, OK, Yes and expects Yes, OK, Close. mbHelp produces no
    // button, and mbNo is expected to return mrCancel.
    const TCase cases[] = {
        {"OK", {mbOK}, {ok}, {mrOk}, 0},
        {"YesNo",
         {mbYes, mbNo},
         {QStringLiteral("Да"), QStringLiteral("Нет")},
         {mrYes, mrCancel},
         0},
        {"YesNoCancel",
         {mbYes, mbNo, mbCancel},
         {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Нет")},
         {mrYes, mrCancel, mrCancel},
         0},
        {"OKCancel", {mbOK, mbCancel}, {ok, QStringLiteral("Нет")}, {mrOk, mrCancel}, 0},
        {"AbortRetryIgnore",
         {mbAbort, mbRetry, mbIgnore},
         {QStringLiteral("Отмена"), QStringLiteral("Повторить"), QStringLiteral("Игнорировать")},
         {mrAbort, mrRetry, mrIgnore},
         -1},
        {"AllNoToAllYesToAllClose",
         {mbAll, mbNoToAll, mbYesToAll, mbClose},
         {QStringLiteral("Все"), QStringLiteral("Нет для всех"), QStringLiteral("Да для всех"),
          QStringLiteral("Закрыть")},
         {mrAll, mrNoToAll, mrYesToAll, mrClose},
         -1},
        {"GivenInReverseOrder",
         {mbClose, mbOK, mbYes},
         {QStringLiteral("Да"), ok, QStringLiteral("Закрыть")},
         {mrYes, mrOk, mrClose},
         0},
        {"HelpHasNoButton", {mbOK, mbHelp}, {ok}, {mrOk}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShownMsgDlg shown(mtConfirmation, QStringLiteral("Продолжить?"), QString(), c.Buttons);
        // Buttons() lists the row from left to right, so its indices line up with Captions and
        // Results.
        const QList<QPushButton*>& buttons = shown.Dialog.Buttons();
        EXPECT_EQ(Captions(buttons), c.Captions);
        EXPECT_TRUE(shown.Find<QWidget>("pnlButtons")->isVisible());
        EXPECT_FALSE(shown.Find<QWidget>("pnlInfoBtns")->isVisible());

        // The dpi is read from the dialog's own screen, so the expected metrics match whatever
        // screen the test runs on: a minimum width of Scaled(70), Scaled(10) of padding around the
        // caption and of gap between buttons, and a height of Scaled(8) less than the row.
        const int dpi = shown.Dialog.screen()->logicalDotsPerInchY();
        const int rowHeight = shown.Find<QWidget>("pnlButtons")->height();
        int left = INT_MAX;
        int right = 0;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const QPushButton* button = buttons.at(i);
            EXPECT_GE(button->width(), TMsgDlg::Scaled(70, dpi)) << button->text().toStdString();
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) +
                                           TMsgDlg::Scaled(10, dpi));
            EXPECT_EQ(button->height(), rowHeight - TMsgDlg::Scaled(8, dpi));
            // Without a default member the focused button answers Enter, as usual.
            if (c.DefaultIndex >= 0) {
                EXPECT_EQ(button->isDefault(), i == c.DefaultIndex) << button->text().toStdString();
            }
            left = std::min(left, button->x());
            right = std::max(right, button->x() + button->width());
            if (i > 0) {
                EXPECT_EQ(button->x() - (buttons.at(i - 1)->x() + buttons.at(i - 1)->width()),
                          TMsgDlg::Scaled(10, dpi));
            }
        }
        // The row is centred and fits into the dialog.
        EXPECT_GE(left, 0);
        EXPECT_LE(right, shown.Dialog.width());
        // The left and right margins may differ by one pixel, which allows for an odd remainder
        // when the row is centred.
        EXPECT_LE(std::abs(left - (shown.Dialog.width() - right)), 1);

        for (qsizetype i = 0; i < c.Results.size(); ++i) {
            SCOPED_TRACE(c.Captions.at(i).toStdString());
            // Each click runs in a fresh modal dialog created by ShowDlg; i is captured by value
            // because the lambda runs later, inside that dialog's loop.
            TModalDriver driver([i](QWidget* AWindow) {
                static_cast<TMsgDlg*>(AWindow)->Buttons().at(i)->click();
            });
            EXPECT_EQ(TMsgDlg::ShowDlg(mtConfirmation, nullptr, QStringLiteral("Продолжить?"),
                                       QString(), c.Buttons),
                      c.Results.at(i));
            // Together with the result check, these show that the value came from the click and
            // not from a timeout.
            EXPECT_TRUE(driver.ActionRan());
            EXPECT_FALSE(driver.TimedOut());
        }
    }
    EXPECT_EQ(ok.at(0), CyrillicO);
}

TEST(MsgDlgTest, MessageGetsAFinalStop)
{
    struct TCase
    {
        const char* Name;
        TMsgDlgType Type;
        QString Msg;
        QString Expected;
    };
    // A full stop is added unless the text already ends in "?", "!" or "."; surrounding blanks and
    // line breaks are trimmed first, so "  \r\nГотово \r\n " becomes "Готово.". Empty or blank
    // text stays empty, except for mtError, which gets a default text with a stop.
    const TCase cases[] = {
        {"Plain", mtWarning, QStringLiteral("Файл занят"), QStringLiteral("Файл занят.")},
        {"Question", mtConfirmation, QStringLiteral("Продолжить?"), QStringLiteral("Продолжить?")},
        {"Exclamation", mtInformation, QStringLiteral("Готово!"), QStringLiteral("Готово!")},
        {"Stop", mtWarning, QStringLiteral("Готово."), QStringLiteral("Готово.")},
        {"Blanks", mtWarning, QStringLiteral("  \r\nГотово \r\n "), QStringLiteral("Готово.")},
        {"EmptyWarning", mtWarning, QString(), QString()},
        {"BlankInformation", mtInformation, QStringLiteral("   "), QString()},
        {"EmptyError", mtError, QString(), QStringLiteral("Ошибка.")},
        {"BlankError", mtError, QStringLiteral(" \t "), QStringLiteral("Ошибка.")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShownMsgDlg shown(c.Type, c.Msg, QString(), {mbOK});
        EXPECT_EQ(shown.Dialog.DlgMessage(), c.Expected);
        // The stored message and the text shown in the memo must be identical.
        EXPECT_EQ(shown.Find<QPlainTextEdit>("memMsg")->toPlainText(), c.Expected);
    }
}

TEST(MsgDlgTest, ShortWarningIsOneCentredLineInANarrowFixedDialog)
{
    TShownMsgDlg shown(mtWarning, QStringLiteral("Занято"), QString(), {mbOK});
    const auto* memMsg = shown.Find<QPlainTextEdit>("memMsg");
    EXPECT_EQ(memMsg->toPlainText(), QStringLiteral("Занято."));
    EXPECT_EQ(LineCount(memMsg), 1);
    EXPECT_EQ(memMsg->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    // Vertically in the middle of the top panel.
    const QWidget* pnlTop = shown.Find<QWidget>("pnlTop");
    // The gap above the single line and the gap below it may differ by up to 6 pixels.
    const int textHeight = QFontMetrics(memMsg->font()).height();
    const int above = memMsg->y();
    const int below = pnlTop->height() - memMsg->y() - textHeight;
    EXPECT_LE(std::abs(above - below), 6);
    // Narrower than the design width of 429, and not resizable.
    EXPECT_LT(shown.Dialog.width(), 429);
    // Equal minimum and maximum sizes make the dialog fixed; the resize attempt below confirms
    // that its width does not change.
    EXPECT_EQ(shown.Dialog.minimumSize(), shown.Dialog.maximumSize());
    EXPECT_FALSE(shown.Find<QLabel>("imgIcon")->pixmap().isNull());
    EXPECT_EQ(shown.Dialog.windowTitle(), QStringLiteral("Обновление клиентской части"));

    const int width = shown.Dialog.width();
    shown.Dialog.resize(width + 100, shown.Dialog.height() + 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.Dialog.width(), width);
}

TEST(MsgDlgTest, LongMessageWrapsAtHalfTheScreenWidth)
{
    // Twelve repetitions make a single paragraph much wider than half the screen, which forces it
    // to wrap; the width is expected to lie between half the screen minus 60 and half the screen
    // plus 10.
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Проверьте, что сервер приложений доступен. ");
    TShownMsgDlg shown(mtInformation, text, QString(), {mbOK});
    const auto* memMsg = shown.Find<QPlainTextEdit>("memMsg");
    EXPECT_GT(LineCount(memMsg), 1);
    EXPECT_LE(shown.Dialog.width(), ScreenSize().width() / 2 + 10);
    EXPECT_GT(shown.Dialog.width(), ScreenSize().width() / 2 - 60);
    // Without a scrollbar, all wrapped lines must fit, which is why the top panel grows.
    EXPECT_EQ(memMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The top panel grew for the lines: all of them are visible.
    EXPECT_GE(memMsg->height(), LineCount(memMsg) * QFontMetrics(memMsg->font()).lineSpacing());
}

TEST(MsgDlgTest, TooLongMessageScrollsInsteadOfGrowing)
{
    QString text;
    // Sixty short lines exceed the cap, so the top panel stops at a third of the work area and the
    // memo scrolls instead.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("Строка %1\r\n").arg(i);
    TShownMsgDlg shown(mtWarning, text, QString(), {mbOK});
    const auto* memMsg = shown.Find<QPlainTextEdit>("memMsg");
    EXPECT_EQ(memMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const int workArea = QGuiApplication::primaryScreen()->availableGeometry().height();
    EXPECT_LE(shown.Find<QWidget>("pnlTop")->height(), workArea / 3);
    EXPECT_LT(shown.Dialog.height(), workArea / 2);
}

TEST(MsgDlgTest, KeysEndTheDialog)
{
    struct TCase
    {
        const char* Name;
        TMsgDlgButtons Buttons;
        std::function<void(QWidget*)> Action;
        TModalResult Expected;
    };
    const auto esc = [](QWidget* AWindow) { QTest::keyClick(AWindow, Qt::Key_Escape); };
    const auto enter = [](QWidget* AWindow) { QTest::keyClick(AWindow, Qt::Key_Return); };
    const auto closeBox = [](QWidget* AWindow) { AWindow->close(); };
    // Escape gives mrCancel unless Abort is in the set, in which case it acts as Abort; Enter
    // presses the default button, OK or Yes, even when OK is also in the set; the close box gives
    // mrCancel.
    const TCase cases[] = {
        {"EscWithOK", {mbOK}, esc, mrCancel},
        {"EscWithYesNo", {mbYes, mbNo}, esc, mrCancel},
        {"EscClicksAbort", {mbAbort, mbRetry}, esc, mrAbort},
        {"EnterPressesOK", {mbOK, mbCancel}, enter, mrOk},
        {"EnterPressesYes", {mbYes, mbNo, mbOK}, enter, mrYes},
        {"CloseBox", {mbYes, mbNo}, closeBox, mrCancel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TModalDriver driver(c.Action);
        EXPECT_EQ(TMsgDlg::ShowWarning(nullptr, QStringLiteral("Файл занят"), c.Buttons),
                  c.Expected);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_FALSE(driver.TimedOut());
    }
}

TEST(MsgDlgTest, ErrorLayoutUnfoldsDetailsAndLimitsTheSize)
{
    // Non-empty details switch even an mtInformation dialog to the error layout, where the empty
    // button set leaves only OK and the ">>" toggle.
    TShownMsgDlg shown(mtInformation, QStringLiteral("Обновление завершено"),
                       QStringLiteral("Скопировано файлов: 12\r\nУдалено файлов: 3"), {});
    TMsgDlg& dialog = shown.Dialog;
    ASSERT_TRUE(dialog.IsErrorLayout());
    auto* btnInfo = shown.Find<QPushButton>("btnInfo");
    auto* btnOk = shown.Find<QPushButton>("btnOk");
    const QWidget* pnlInfo = shown.Find<QWidget>("pnlInfo");
    const QWidget* pnlTop = shown.Find<QWidget>("pnlTop");
    EXPECT_TRUE(shown.Find<QWidget>("pnlInfoBtns")->isVisible());
    EXPECT_FALSE(shown.Find<QWidget>("pnlButtons")->isVisible());
    EXPECT_TRUE(dialog.Buttons().isEmpty());
    EXPECT_EQ(btnOk->text(), QStringLiteral("OK"));
    EXPECT_TRUE(btnOk->isDefault());
    EXPECT_EQ(btnInfo->text(), QStringLiteral(">>"));
    EXPECT_TRUE(btnInfo->isEnabled());
    EXPECT_FALSE(pnlInfo->isVisible());

    // Folded: wider is allowed, narrower and higher are not.
    const QSize initial = dialog.size();
    // While folded, only the width may grow; the height is pinned to the top panel's height.
    EXPECT_EQ(dialog.minimumWidth(), initial.width());
    EXPECT_EQ(dialog.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(dialog.minimumHeight(), initial.height());
    EXPECT_EQ(dialog.maximumHeight(), initial.height());
    EXPECT_EQ(initial.height(), pnlTop->height());

    // The first click unfolds: the toggle shows "<<", the details panel appears, and the height is
    // released with a minimum of min(info panel height / 2, 100) plus the top panel height, for
    // example 75 + 80 = 155 for a 150-pixel info panel and an 80-pixel top panel.
    btnInfo->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pnlInfo->isVisible());
    EXPECT_EQ(btnInfo->text(), QStringLiteral("<<"));
    // The details are expected with "\n" wherever the input had "\r\n".
    EXPECT_EQ(shown.Find<QPlainTextEdit>("memInfo")->toPlainText(),
              QStringLiteral("Скопировано файлов: 12\nУдалено файлов: 3"));
    EXPECT_GT(dialog.height(), initial.height());
    EXPECT_EQ(dialog.maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(dialog.minimumHeight(), std::min(pnlInfo->height() / 2, 100) + pnlTop->height());
    EXPECT_EQ(dialog.minimumWidth(), initial.width());
    const QSize unfolded = dialog.size();
    dialog.resize(unfolded.width() + 50, unfolded.height() + 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.size(), QSize(unfolded.width() + 50, unfolded.height() + 80));
    const int unfoldedHeight = dialog.height();

    btnInfo->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(pnlInfo->isVisible());
    EXPECT_EQ(btnInfo->text(), QStringLiteral(">>"));
    // Folding returns to the initial height and pins it again, while keeping the minimum width.
    EXPECT_EQ(dialog.height(), initial.height());
    EXPECT_EQ(dialog.maximumHeight(), initial.height());
    EXPECT_EQ(dialog.minimumWidth(), initial.width());

    // Unfolded again at the height the user left the details in.
    btnInfo->click();
    QCoreApplication::processEvents();
    // Unfolding again restores the height the user left, including the 80 pixels added by the
    // resize above.
    EXPECT_EQ(dialog.height(), unfoldedHeight);
}

TEST(MsgDlgTest, ErrorWithoutDetailsCannotUnfold)
{
    // Without details the toggle is disabled; the error layout also hides the button row, so mbYes
    // has no effect, and ShowDlg with an empty set returns mrOk when btnOk is clicked.
    TShownMsgDlg shown(mtError, QStringLiteral("Нет связи с сервером"), QString(), {mbYes});
    EXPECT_TRUE(shown.Dialog.IsErrorLayout());
    EXPECT_FALSE(shown.Find<QPushButton>("btnInfo")->isEnabled());
    EXPECT_FALSE(shown.Find<QWidget>("pnlButtons")->isVisible());
    TModalDriver driver([](QWidget* AWindow) {
        AWindow->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    EXPECT_EQ(TMsgDlg::ShowDlg(mtError, nullptr, QStringLiteral("Нет связи"), QString(), {}), mrOk);
    EXPECT_TRUE(driver.ActionRan());
}

TEST(MsgDlgTest, CtrlCCopiesMessageAndDetails)
{
    struct TCase
    {
        const char* Name;
        TMsgDlgType Type;
        QString Msg;
        QString Info;
        QString Expected;
    };
    // The copy is the message with its stop, then "\r\n", then the details with their trailing
    // line break removed but their leading blanks kept; an empty error copies the default text.
    const TCase cases[] = {
        {"MessageOnly", mtWarning, QStringLiteral("Файл занят"), QString(),
         QStringLiteral("Файл занят.")},
        {"WithDetails", mtError, QStringLiteral("Сбой"), QStringLiteral("  Стек вызовов\r\n"),
         QStringLiteral("Сбой.\r\n  Стек вызовов")},
        {"EmptyError", mtError, QString(), QString(), QStringLiteral("Ошибка.")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        TShownMsgDlg shown(c.Type, c.Msg, c.Info, {});
        QTest::keyClick(&shown.Dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(ClipboardText(), c.Expected);
    }

    // Also while the message text has the focus and a selection of its own.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    TShownMsgDlg shown(mtWarning, QStringLiteral("Файл занят"), QString(), {mbOK});
    auto* memMsg = shown.Find<QPlainTextEdit>("memMsg");
    memMsg->setFocus();
    QTextCursor cursor = memMsg->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    memMsg->setTextCursor(cursor);
    ASSERT_EQ(memMsg->textCursor().selectedText(), QStringLiteral("Файл"));
    // Even with "Файл" selected in the focused memo, Ctrl+C copies the whole message, so the
    // dialog's copy takes precedence over the memo's own.
    QTest::keyClick(memMsg, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardText(), QStringLiteral("Файл занят."));
}

TEST(MsgDlgTest, ShowExceptionPicksTheTextsByExceptionKind)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Raise;
        QString Clipboard;
        bool Unfoldable;
    };
    // The cases cover each exception kind: ENError details with "\n" made into "\r\n"; an ALTERMSG
    // marker that splits an ENError message from its details; MESSAGE and ALTERMSG read out of XML
    // in an EOleSysError; raw XML kept in a plain Exception; and what() of a std exception. Only
    // cases with details can unfold.
    const TCase cases[] = {
        {"ENErrorWithDetails",
         [] {
             throw ENError(QStringLiteral("Сбой\nзагрузки"), QStringLiteral("Строка 1\nСтрока 2"));
         },
         QStringLiteral("Сбой\r\nзагрузки.\r\nСтрока 1\r\nСтрока 2"), true},
        {"ENErrorMarkers",
         [] { throw ENError(QStringLiteral("Нет файла<ALTERMSG>Путь: a\\b"), -1); },
         QStringLiteral("Нет файла.\r\nПуть: a\\b"), true},
        {"OleErrorWithXml",
         [] {
             throw EOleSysError(QStringLiteral("<ERR><MESSAGE><![CDATA[Отказано]]></MESSAGE>"
                                               "<ALTERMSG><![CDATA[Нет прав]]></ALTERMSG></ERR>"),
                                E_FAIL);
         },
         QStringLiteral("Отказано.\r\nНет прав"), true},
        {"OleErrorPlain", [] { throw EOleSysError(QStringLiteral("Ошибка COM"), E_FAIL); },
         QStringLiteral("Ошибка COM."), false},
        {"XmlInPlainException",
         [] { throw Exception(QStringLiteral("<ERR><MESSAGE><![CDATA[A]]></MESSAGE></ERR>")); },
         QStringLiteral("<ERR><MESSAGE><![CDATA[A]]></MESSAGE></ERR>."), false},
        {"StdException", [] { throw std::runtime_error("disk full"); },
         QStringLiteral("disk full."), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        bool unfoldable = false;
        // The action runs inside ShowException's modal loop: it checks the layout, records whether
        // the toggle is enabled, copies, and then ends the dialog with Escape. unfoldable is read
        // only after the call has returned.
        TModalDriver driver([&unfoldable](QWidget* AWindow) {
            auto* dialog = static_cast<TMsgDlg*>(AWindow);
            EXPECT_TRUE(dialog->IsErrorLayout());
            EXPECT_EQ(dialog->DlgType(), mtError);
            unfoldable = dialog->findChild<QPushButton*>(QStringLiteral("btnInfo"))->isEnabled();
            QTest::keyClick(AWindow, Qt::Key_C, Qt::ControlModifier);
            QTest::keyClick(AWindow, Qt::Key_Escape);
        });
        // The exception is really thrown and caught as std::exception, so ShowException receives a
        // base reference and has to pick its texts from the dynamic type.
        try {
            c.Raise();
        } catch (const std::exception& e) {
            TMsgDlg::ShowException(nullptr, e);
        }
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_EQ(ClipboardText(), c.Clipboard);
        EXPECT_EQ(unfoldable, c.Unfoldable);
    }
}

TEST(MsgDlgTest, NormalizeLineBreaks)
{
    // A lone "\n" becomes "\r\n", an existing "\r\n" stays as it is, and a lone "\r" is left
    // alone, so "\n\n" becomes two pairs.
    EXPECT_EQ(NormalizeLineBreaks(QStringLiteral("a\nb\r\nc\rd\n\n")),
              QStringLiteral("a\r\nb\r\nc\rd\r\n\r\n"));
    EXPECT_EQ(NormalizeLineBreaks(QString()), QString());
}
