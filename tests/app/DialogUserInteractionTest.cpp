// The program's user interaction over its dialogs: what the boxes do not cover elsewhere (the
// server tests answer the boxes and the status window through it): the busy cursor and the
// close of the main window.

#include "app/DialogUserInteraction.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

Qt::CursorShape OverrideShape()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BlankCursor;
}

TEST(DialogUserInteractionTest, TheBusyCursorIsUpFromTheFirstBeginToTheLastEnd)
{
    TDialogUserInteraction dialogs;
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    dialogs.BeginBusy();
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    {
        // The scope of the engines uses the interaction that is set.
        const TScopedUserInteraction scope(std::make_shared<TDialogUserInteraction>());
        const TBusyScope inner;
        EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    }
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    dialogs.EndBusy();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(DialogUserInteractionTest, ClosingTheMainWindowClosesEveryTopLevelWindow)
{
    QWidget main;
    QWidget other;
    main.show();
    other.show();
    TDialogUserInteraction().CloseMainWindow();
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(other.isVisible());
}

} // namespace
