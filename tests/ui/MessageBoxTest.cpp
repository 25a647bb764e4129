/*
 * Tests ShowMessageBox, whose call blocks in the box's own event loop until the box is closed.
 * Before each call, a zero-delay timer is armed; its callback finds the open box through
 * OpenMessageBox, records what it saw in a TSeenBox, and then closes the box. After the call
 * returns, the test compares that record. A second test turns on headless mode with a report sink.
 * It checks that no box appears and that the text reaches the sink, and it restores both settings
 * on exit.
 */
#include "ui/MessageBox.h"
#include "ui/HeadlessRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What the test saw of the message box while it was open.
struct TSeenBox
{
    // Found stays false when the timer fired with no box open; the other fields then keep their
    // defaults, so ASSERT_TRUE(seen.Found) ends the case before they are compared.
    bool Found = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    qsizetype ButtonCount = 0;
    Qt::WindowModality Modality = Qt::NonModal;
};

// Returns the active modal widget when it is a QMessageBox, otherwise any visible top-level
// QMessageBox, otherwise nullptr; the nullptr result lets the test confirm that no box is left
// open after the call.
QMessageBox* OpenMessageBox()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        return box;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The visibility check matters because a box that was closed but not yet deleted still
        // appears among the top-level widgets and would otherwise be reported as open.
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

TEST(ShowMessageBoxTest, ModalBoxWithTitleTextIconAndOneOkButton)
{
    struct TCase
    {
        const char* Name;
        unsigned Flags;
        QMessageBox::Icon Icon;
        std::function<void(QMessageBox&)> Close;
    };
    // Each case pairs an MB_ flag with the Qt icon it should produce and a different way of
    // dismissing the box; all four are expected to return IDOK, because the box offers only OK.
    const TCase cases[] = {
        {"error icon, OK clicked", MB_ICONERROR, QMessageBox::Critical,
         [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }},
        {"information icon, Enter", MB_ICONINFORMATION, QMessageBox::Information,
         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }},
        {"no icon, Escape", MB_OK, QMessageBox::NoIcon,
         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"error icon, window closed", MB_ICONERROR, QMessageBox::Critical,
         [](QMessageBox& box) { box.close(); }},
    };
    // The text keeps its "\n\r" pair, and the box is expected to show it unchanged.
    const QString text = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: boom");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSeenBox seen;
        QObject context; // cancels the timer if the box never runs its loop
        // A zero delay runs the callback on the first turn of whatever event loop is running,
        // which here is the box's modal loop inside ShowMessageBox; the lambda captures seen and c
        // by reference, and context bounds its lifetime to this iteration.
        QTimer::singleShot(0, &context, [&] {
            QMessageBox* box = OpenMessageBox();
            if (!box)
                return;
            seen.Found = true;
            seen.Title = box->windowTitle();
            seen.Text = box->text();
            seen.Icon = box->icon();
            seen.Buttons = box->standardButtons();
            seen.ButtonCount = box->buttons().size();
            seen.Modality = box->windowModality();
            c.Close(*box);
        });
        // Escape and closing the window are also expected to give IDOK, the same as clicking the
        // button.
        EXPECT_EQ(ShowMessageBox(text, c.Flags), IDOK);
        ASSERT_TRUE(seen.Found);
        EXPECT_EQ(seen.Title, QStringLiteral("Обновление клиентской части"));
        EXPECT_EQ(seen.Text, text);
        EXPECT_EQ(seen.Icon, c.Icon);
        EXPECT_EQ(seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(seen.ButtonCount, 1);
        EXPECT_EQ(seen.Modality, Qt::ApplicationModal);
        // Once the call has returned, the box must be neither the active modal widget nor a
        // visible top-level widget.
        EXPECT_EQ(OpenMessageBox(), nullptr);
    }
}

TEST(ShowMessageBoxTest, HeadlessRunShowsNoBoxAndTellsItsTextInstead)
{
    QStringList told;
    SetHeadlessRun(true);
    SetHeadlessReportSink([&told](const QString& AText) { told << AText; });
    // The guard runs at scope exit, so later tests in the same process start with headless mode
    // off and no sink.
    const auto restore = qScopeGuard([] {
        SetHeadlessRun(false);
        SetHeadlessReportSink(nullptr);
    });
    bool boxSeen = false;
    QObject context;
    // A box that came after all would be closed here, so that the test ends either way.
    QTimer::singleShot(0, &context, [&] {
        if (QMessageBox* box = OpenMessageBox()) {
            boxSeen = true;
            box->close();
        }
    });
    EXPECT_EQ(ShowMessageBox(QStringLiteral("Процесс обновления завершен"), MB_ICONINFORMATION),
              IDOK);
    // In headless mode ShowMessageBox returns without a loop of its own, so the timer has not
    // fired yet; processEvents lets it fire, and boxSeen then shows whether any box had appeared.
    QCoreApplication::processEvents();
    EXPECT_FALSE(boxSeen);
    // The sink must receive the text exactly once, with the fixed prefix in front of it.
    EXPECT_EQ(told, QStringList{
                        QStringLiteral("No display, box not shown: Процесс обновления завершен")});
}
