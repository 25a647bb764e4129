/*
 * Tests TNErrorDlg, a dialog that lists server errors as tree nodes under a title and an icon,
 * with ignore buttons and foldable detail pages. The fixture holds one dialog, which tests prepare
 * with Init and then Show. It reads widgets by object name, and its helpers collect the visible
 * buttons in left-to-right order, the texts of the top-level nodes, the node flags kept under
 * Qt::UserRole, and the captions of the visible tabs. Modal runs through ShowDlg are driven by a
 * TModalDriver. EnvironmentGuard sets or clears the "developer" variable, which decides whether
 * the response page is offered.
 */
#include "ui/NErrorDlg.h"
#include "common/NError.h"
#include "support/EnvironmentGuard.h"
#include "support/ModalDriver.h"

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// The title label starts with this text, and the label is expected to append a question to it when
// ignoring is allowed.
const QString Title = QStringLiteral("Ошибки при выполнении операции.");

class TNErrorDlgFixture
{
public:
    template <typename T>
    T* Find(const char* AName)
    {
        return Dialog.findChild<T*>(QString::fromLatin1(AName));
    }

    void Show()
    {
        Dialog.show();
        Dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&Dialog);
        QCoreApplication::processEvents();
    }

    // The captions of the visible buttons, left to right.
    QStringList VisibleButtons()
    {
        // findChildren returns buttons in creation order, so they are sorted by x;
        // isVisibleTo(&Dialog) judges visibility relative to the dialog rather than the screen.
        QList<QPushButton*> buttons = Find<QWidget>("panButons")->findChildren<QPushButton*>();
        std::sort(buttons.begin(), buttons.end(),
                  [](const QPushButton* A, const QPushButton* B) { return A->x() < B->x(); });
        QStringList captions;
        for (const QPushButton* button : buttons) {
            if (button->isVisibleTo(&Dialog))
                captions << button->text();
        }
        return captions;
    }

    QStringList NodeTexts()
    {
        QStringList texts;
        const QTreeWidget* tree = Find<QTreeWidget>("trvData");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(0);
        return texts;
    }

    // A node without a stored flag reads as 0, because toInt() of an empty QVariant gives 0.
    QList<int> NodeFlags()
    {
        QList<int> flags;
        const QTreeWidget* tree = Find<QTreeWidget>("trvData");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            flags << tree->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        return flags;
    }

    QStringList VisibleTabs()
    {
        QStringList tabs;
        const QTabWidget* pages = Find<QTabWidget>("pgsData");
        // While the tab bar is hidden, the result is empty, so a folded dialog reads as having no
        // tabs whatever isTabVisible says.
        if (!pages->tabBar()->isVisible())
            return tabs;
        for (int i = 0; i < pages->count(); ++i) {
            if (pages->isTabVisible(i))
                tabs << pages->tabText(i);
        }
        return tabs;
    }

    TNErrorDlg Dialog;
};

// Renders a style icon at the given size so that its pixels can be compared with the pixmaps the
// dialog shows.
QImage StandardIcon(QStyle::StandardPixmap AIcon, int ASize)
{
    return QApplication::style()->standardIcon(AIcon).pixmap(ASize, ASize).toImage();
}

QString ErrorList(const QString& AListName)
{
    // Four entries under the given list name: an E with flags 1, an ITEM, an E with no message and
    // non-numeric flags, and an E with a lower-case message tag, so that both name matching and
    // flag parsing are exercised.
    return QStringLiteral("<ERROR code=\"7\"><%1>"
                          "<E flags=\"1\"><MESSAGE><![CDATA[Первая]]></MESSAGE></E>"
                          "<ITEM><MESSAGE><![CDATA[Вторая строка]]></MESSAGE></ITEM>"
                          "<E flags=\"abc\"/>"
                          "<E flags=\"3\"><message><![CDATA[Четвёртая]]></message></E>"
                          "</%1></ERROR>")
        .arg(AListName);
}

} // namespace

TEST(NErrorDlgTest, TitleIconAndButtonsFollowTheIgnoreChoices)
{
    struct TCase
    {
        const char* Name;
        bool CanIgnore;
        bool CanIgnoreAll;
        QString TitleText;
        QStyle::StandardPixmap Icon;
        QStringList Buttons;
        const char* DefaultButton;
    };
    // Allowing ignore selects the question icon, the appended question and Yes as the default, and
    // CanIgnoreAll then adds "Да для всех"; without ignore, OK (btnCancel) is the default and
    // CanIgnoreAll has no effect. The single node carries flag 1 only when ignoring is allowed.
    const TCase cases[] = {
        {"IgnoreAll",
         true,
         true,
         Title + QStringLiteral(" Игнорировать?"),
         QStyle::SP_MessageBoxQuestion,
         {QStringLiteral("<<"), QStringLiteral("Да"), QStringLiteral("Да для всех"),
          QStringLiteral("Нет")},
         "btnYes"},
        {"IgnoreOnce",
         true,
         false,
         Title + QStringLiteral(" Игнорировать?"),
         QStyle::SP_MessageBoxQuestion,
         {QStringLiteral("<<"), QStringLiteral("Да"), QStringLiteral("Нет")},
         "btnYes"},
        {"NoIgnore",
         false,
         true,
         Title,
         QStyle::SP_MessageBoxCritical,
         {QStringLiteral("<<"), QStringLiteral("OK")},
         "btnCancel"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNErrorDlgFixture f;
        f.Dialog.Init(QString(), QStringLiteral("Сообщение"), QString(), c.CanIgnore,
                      c.CanIgnoreAll);
        f.Show();
        EXPECT_EQ(f.Find<QLabel>("panTitleMsg")->text(), c.TitleText);
        EXPECT_EQ(f.Find<QLabel>("imgIcon")->pixmap().toImage(), StandardIcon(c.Icon, 32));
        EXPECT_EQ(f.VisibleButtons(), c.Buttons);
        EXPECT_TRUE(f.Find<QPushButton>(c.DefaultButton)->isDefault());
        EXPECT_EQ(f.Dialog.windowTitle(), QStringLiteral("Обновление клиентской части"));
        EXPECT_EQ(f.NodeFlags(), QList<int>{c.CanIgnore ? 1 : 0});
    }
}

TEST(NErrorDlgTest, ShowDlgReturnsThePressedButtonsResult)
{
    // The IGNORE_PARAMS container holds one entry, which is what makes btnYesToAll appear for this
    // error.
    ENError ignorable = ENError::CreateFromServerResult(
        QStringLiteral("<ERROR code=\"5\"><MESSAGE><![CDATA[Остаток отрицательный]]></MESSAGE>"
                       "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"E1\" PARAM=\"x\"/></IGNORE_PARAMS>"
                       "</ERROR>"));
    const ENError plain(QStringLiteral("Нет связи"), -1);
    const auto click = [](const char* AName) {
        return [AName](QWidget* AWindow) {
            AWindow->findChild<QPushButton*>(QString::fromLatin1(AName))->click();
        };
    };
    const auto key = [](Qt::Key AKey) {
        return [AKey](QWidget* AWindow) { QTest::keyClick(AWindow, AKey); };
    };
    struct TCase
    {
        const char* Name;
        const ENError* Error;
        bool CanIgnore;
        std::function<void(QWidget*)> Action;
        TModalResult Expected;
    };
    // Enter answers Yes for the ignorable error and OK, which returns mrCancel, for the plain one;
    // Escape and the close box also give mrCancel.
    const TCase cases[] = {
        {"Yes", &ignorable, true, click("btnYes"), mrYes},
        {"YesToAll", &ignorable, true, click("btnYesToAll"), mrYesToAll},
        {"No", &ignorable, true, click("btnCancel"), mrCancel},
        {"EnterIsYes", &ignorable, true, key(Qt::Key_Return), mrYes},
        {"OK", &plain, false, click("btnCancel"), mrCancel},
        {"EnterIsOK", &plain, false, key(Qt::Key_Return), mrCancel},
        {"Esc", &plain, false, key(Qt::Key_Escape), mrCancel},
        {"CloseBox", &plain, false, [](QWidget* AWindow) { AWindow->close(); }, mrCancel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TModalDriver driver(c.Action);
        EXPECT_EQ(TNErrorDlg::ShowDlg(*c.Error, c.CanIgnore), c.Expected);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_FALSE(driver.TimedOut());
    }
}

TEST(NErrorDlgTest, IgnoreAllIsOfferedForAnErrorWithIgnoreEntries)
{
    struct TCase
    {
        const char* Name;
        QString Answer;
        bool YesToAll;
    };
    // Only a non-empty IGNORE_PARAMS container shows btnYesToAll; an empty one, a missing one and
    // a non-XML answer do not.
    const TCase cases[] = {
        {"Entries",
         QStringLiteral("<ERROR><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"E1\"/></IGNORE_PARAMS>"
                        "</ERROR>"),
         true},
        {"EmptyContainer", QStringLiteral("<ERROR><IGNORE_PARAMS/></ERROR>"), false},
        {"NoContainer", QStringLiteral("<ERROR/>"), false},
        {"PlainText", QStringLiteral("VYR-1234 Ошибка"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ENError error = ENError::CreateFromServerResult(c.Answer);
        bool yesToAll = false;
        TModalDriver driver([&yesToAll](QWidget* AWindow) {
            yesToAll = AWindow->findChild<QPushButton*>(QStringLiteral("btnYesToAll"))->isVisible();
            QTest::keyClick(AWindow, Qt::Key_Escape);
        });
        EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrCancel);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_EQ(yesToAll, c.YesToAll);
    }
}

TEST(NErrorDlgTest, ErrorListIsReadInAnyLetterCase)
{
    // The list element is matched in any letter case.
    for (const QString& name : {QStringLiteral("ERROR-LIST"), QStringLiteral("error-list"),
                                QStringLiteral("Error-List")}) {
        SCOPED_TRACE(name.toStdString());
        TNErrorDlgFixture f;
        // When a list is present, the message argument is not shown as a node.
        f.Dialog.Init(ErrorList(name), QStringLiteral("не показывается"), QString(), false, false);
        EXPECT_EQ(f.NodeTexts(),
                  (QStringList{QStringLiteral("Первая"), QStringLiteral("Вторая строка"), QString(),
                               QStringLiteral("Четвёртая")}));
        // The non-numeric "abc" reads as 0, and the fourth entry keeps its flags of 3.
        EXPECT_EQ(f.NodeFlags(), (QList<int>{1, 0, 0, 3}));
        // The icons: bit 0 of the flags chooses the picture of an ignorable case.
        const QTreeWidget* tree = f.Find<QTreeWidget>("trvData");
        const QImage warning = StandardIcon(QStyle::SP_MessageBoxWarning, 24);
        const QImage error = StandardIcon(QStyle::SP_MessageBoxCritical, 24);
        const QList<bool> ignorable = {true, false, false, true};
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            EXPECT_EQ(tree->topLevelItem(i)->icon(0).pixmap(24, 24).toImage(),
                      ignorable.at(i) ? warning : error)
                << i;
        }
        // The response memo holds the raw answer unchanged.
        EXPECT_EQ(f.Find<QPlainTextEdit>("edtResponse")->toPlainText(), ErrorList(name));
    }
}

TEST(NErrorDlgTest, OtherAnswersShowTheMessage)
{
    struct TCase
    {
        const char* Name;
        QString Answer;
        bool CanIgnore;
        QString Response;
        int Flags;
    };
    // Any answer that yields no list, including broken XML, falls back to a single node holding
    // the message, with flag 1 only when ignoring is allowed; the raw answer still fills the
    // response memo.
    const TCase cases[] = {
        {"NoAnswer", QString(), false, QString(), 0},
        {"PlainText", QStringLiteral("VYR-1234 Документ заблокирован"), true,
         QStringLiteral("VYR-1234 Документ заблокирован"), 1},
        {"XmlWithoutList", QStringLiteral("<ERROR><MESSAGE>x</MESSAGE></ERROR>"), false,
         QStringLiteral("<ERROR><MESSAGE>x</MESSAGE></ERROR>"), 0},
        {"BrokenXml", QStringLiteral("<ERROR><ERROR-LIST>"), true,
         QStringLiteral("<ERROR><ERROR-LIST>"), 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNErrorDlgFixture f;
        f.Dialog.Init(c.Answer, QStringLiteral("Документ заблокирован."),
                      QStringLiteral("Подробно"), c.CanIgnore, false);
        EXPECT_EQ(f.NodeTexts(), QStringList{QStringLiteral("Документ заблокирован.")});
        EXPECT_EQ(f.NodeFlags(), QList<int>{c.Flags});
        EXPECT_EQ(f.Find<QPlainTextEdit>("edtResponse")->toPlainText(), c.Response);
        EXPECT_EQ(f.Find<QPlainTextEdit>("edtAltMsg")->toPlainText(), QStringLiteral("Подробно"));
    }
}

TEST(NErrorDlgTest, DetailsShowTheirPages)
{
    struct TCase
    {
        const char* Name;
        const char* Developer; // nullptr: unset
        QString Answer;
        QString AltMsg;
        QStringList Tabs;
        const char* ActivePage;
    };
    const QString answer = QStringLiteral("<ERROR><MESSAGE>x</MESSAGE></ERROR>");
    const QString error = QStringLiteral("Ошибка");
    const QString details = QStringLiteral("Подробно");
    const QString response = QStringLiteral("Ответ сервера");
    // The error tab is always offered, the details tab only with a non-empty AltMsg, and the
    // response tab only when developer is "1" and the answer is non-empty; the details tab is
    // active when it exists, otherwise the error tab.
    const TCase cases[] = {
        {"Everything",
         "1",
         answer,
         QStringLiteral("Стек"),
         {error, details, response},
         "tabDetails"},
        {"NoDeveloper", nullptr, answer, QStringLiteral("Стек"), {error, details}, "tabDetails"},
        {"DeveloperZero", "0", answer, QStringLiteral("Стек"), {error, details}, "tabDetails"},
        {"NoAnswer", "1", QString(), QStringLiteral("Стек"), {error, details}, "tabDetails"},
        {"PlainAnswer",
         "1",
         QStringLiteral("VYR-0001 x"),
         QString(),
         {error, response},
         "tabError"},
        {"OnlyTheError", nullptr, answer, QString(), {error}, "tabError"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The guard restores the environment when each iteration ends.
        EnvironmentGuard environment;
        if (c.Developer)
            environment.Set("developer", QString::fromLatin1(c.Developer));
        else
            environment.Unset("developer");
        TNErrorDlgFixture f;
        f.Dialog.Init(c.Answer, QStringLiteral("Сообщение"), c.AltMsg, false, false);
        f.Show();
        auto* btnDetails = f.Find<QPushButton>("btnDetails");
        const auto* pages = f.Find<QTabWidget>("pgsData");
        // The dialog starts folded, with its tab bar hidden and the error tree visible; the toggle
        // reads "<<" while folded and ">>" while unfolded.
        EXPECT_FALSE(f.Dialog.DetailsShown());
        EXPECT_EQ(btnDetails->text(), QStringLiteral("<<"));
        EXPECT_TRUE(f.VisibleTabs().isEmpty());
        EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tabError"));
        EXPECT_TRUE(f.Find<QTreeWidget>("trvData")->isVisible());

        btnDetails->click();
        EXPECT_TRUE(f.Dialog.DetailsShown());
        EXPECT_EQ(btnDetails->text(), QStringLiteral(">>"));
        EXPECT_EQ(f.VisibleTabs(), c.Tabs);
        EXPECT_EQ(pages->currentWidget()->objectName(), QString::fromLatin1(c.ActivePage));
        // Opening the details page puts the focus on its memo.
        if (QString::fromLatin1(c.ActivePage) == QStringLiteral("tabDetails")) {
            EXPECT_EQ(QApplication::focusWidget(), f.Find<QWidget>("edtAltMsg"));
        }

        btnDetails->click();
        EXPECT_FALSE(f.Dialog.DetailsShown());
        EXPECT_TRUE(f.VisibleTabs().isEmpty());
        EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tabError"));
    }
}

TEST(NErrorDlgTest, EachStateComesBackAtItsHeight)
{
    TNErrorDlgFixture f;
    f.Dialog.Init(QString(), QStringLiteral("Сообщение"), QStringLiteral("Стек"), false, false);
    f.Dialog.resize(f.Dialog.width(), 420);
    f.Show();
    auto* btnDetails = f.Find<QPushButton>("btnDetails");
    const int screenHeight = f.Dialog.screen()->geometry().height();
    // Each state remembers its own height. The first unfold uses max(screen height / 3, minimum
    // height) and centres the dialog vertically; after that, each toggle returns to the height
    // last left in the other state: 380 unfolded and 300 folded here.
    const int folded = f.Dialog.height();

    btnDetails->click();
    EXPECT_EQ(f.Dialog.height(), std::max(screenHeight / 3, f.Dialog.minimumHeight()));
    EXPECT_EQ(f.Dialog.y(), (screenHeight - f.Dialog.height()) / 2);
    f.Dialog.resize(f.Dialog.width(), 380);
    btnDetails->click();
    EXPECT_EQ(f.Dialog.height(), folded);
    f.Dialog.resize(f.Dialog.width(), 300);
    btnDetails->click();
    EXPECT_EQ(f.Dialog.height(), 380);
    EXPECT_EQ(f.Dialog.y(), (screenHeight - 380) / 2);
    btnDetails->click();
    EXPECT_EQ(f.Dialog.height(), 300);
}

TEST(NErrorDlgTest, HeightFitsAShortMessageButNotALongList)
{
    {
        SCOPED_TRACE("ShortMessage");
        TNErrorDlgFixture f;
        f.Dialog.Init(QString(), QStringLiteral("Документ заблокирован."), QString(), false, false);
        // A short message makes the dialog shrink to its minimum height despite the resize to 500.
        f.Dialog.resize(f.Dialog.width(), 500);
        f.Show();
        EXPECT_LT(f.Dialog.height(), 500);
        EXPECT_EQ(f.Dialog.height(), f.Dialog.minimumHeight());
    }
    {
        SCOPED_TRACE("LongList");
        QString answer = QStringLiteral("<ERROR><ERROR-LIST>");
        for (int i = 0; i < 40; ++i)
            answer += QStringLiteral("<E><MESSAGE><![CDATA[Ошибка %1]]></MESSAGE></E>").arg(i);
        answer += QStringLiteral("</ERROR-LIST></ERROR>");
        TNErrorDlgFixture f;
        f.Dialog.Init(answer, QString(), QString(), false, false);
        f.Dialog.resize(f.Dialog.width(), 500);
        f.Show();
        // A list of 40 nodes keeps the requested 500 pixels and scrolls the tree instead of
        // growing.
        EXPECT_EQ(f.Dialog.height(), 500);
        EXPECT_TRUE(f.Find<QTreeWidget>("trvData")->verticalScrollBar()->isVisible());
    }
}

TEST(NErrorDlgTest, NodesGrowWithTheirLines)
{
    TNErrorDlgFixture f;
    // Init with an empty answer and message still creates one empty node, so the two added nodes
    // become the second and third.
    f.Dialog.Init(QString(), QString(), QString(), false, false);
    f.Dialog.AddMessageNode(QStringLiteral("Одна строка"), 0);
    f.Dialog.AddMessageNode(QStringLiteral("Первая\rвторая\r\nтретья"), 1);
    f.Show();
    const QTreeWidget* tree = f.Find<QTreeWidget>("trvData");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const int lineSpacing = QFontMetrics(tree->font()).lineSpacing();
    const int empty = tree->visualItemRect(tree->topLevelItem(0)).height();
    const int one = tree->visualItemRect(tree->topLevelItem(1)).height();
    const int three = tree->visualItemRect(tree->topLevelItem(2)).height();
    // An empty row is max(24, lineSpacing + 6) high; a three-line node is at least 3 * lineSpacing
    // + 6, which also shows that a lone "\r" counts as a line break.
    EXPECT_EQ(empty, std::max(24, lineSpacing + 6));
    EXPECT_GE(one, 24);
    EXPECT_GE(three, 3 * lineSpacing + 6);
    EXPECT_GT(three, one);
}

TEST(NErrorDlgTest, CtrlCCopiesTheMessages)
{
    struct TCase
    {
        const char* Name;
        QString Answer;
        QString Message;
        QString AltMsg;
        QString Expected;
    };
    // The copy joins messages with "\r\r" and ends with the AltMsg, so one message with no AltMsg
    // gives "A\r\r"; empty list entries are skipped.
    const TCase cases[] = {
        {"OneMessage", QString(), QStringLiteral("A"), QString(), QStringLiteral("A\r\r")},
        {"WithAltMessage", QString(), QStringLiteral("A"), QStringLiteral("B"),
         QStringLiteral("A\r\rB")},
        {"ListSkipsEmptyEntries", ErrorList(QStringLiteral("ERROR-LIST")), QString(),
         QStringLiteral("Стек"), QStringLiteral("Первая\r\rВторая строка\r\rЧетвёртая\r\rСтек")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        TNErrorDlgFixture f;
        f.Dialog.Init(c.Answer, c.Message, c.AltMsg, false, false);
        f.Show();
        QTest::keyClick(&f.Dialog, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.Expected);
    }
}

TEST(NErrorDlgTest, MemoKeys)
{
    EnvironmentGuard environment;
    environment.Set("developer", QStringLiteral("1"));
    TNErrorDlgFixture f;
    f.Dialog.Init(QStringLiteral("<ERROR><MESSAGE>Ответ</MESSAGE></ERROR>"), QStringLiteral("A"),
                  QStringLiteral("Подробное сообщение"), false, false);
    f.Show();
    f.Find<QPushButton>("btnDetails")->click();
    auto* edtAltMsg = f.Find<QPlainTextEdit>("edtAltMsg");
    auto* edtResponse = f.Find<QPlainTextEdit>("edtResponse");
    ASSERT_EQ(QApplication::focusWidget(), edtAltMsg);

    // Ctrl+A selects the whole memo.
    QTest::keyClick(edtAltMsg, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edtAltMsg->textCursor().selectedText(), QStringLiteral("Подробное сообщение"));

    // Ctrl+C in a memo copies the messages, not the memo's selection.
    f.Find<QTabWidget>("pgsData")->setCurrentWidget(f.Find<QWidget>("tabResponse"));
    edtResponse->setFocus();
    QTest::keyClick(edtResponse, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edtResponse->textCursor().selectedText(),
              QStringLiteral("<ERROR><MESSAGE>Ответ</MESSAGE></ERROR>"));
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::keyClick(edtResponse, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C copies the message and the AltMsg joined by "\r\r", not the response memo's
    // selection.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A\r\rПодробное сообщение"));
}
