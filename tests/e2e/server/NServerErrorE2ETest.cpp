// Server errors and their handlers against the reference application server, through both HTTP
// back-ends: an ignorable error answered in the real error dialog and resent with the ignore
// marks the server checks, and the question to reconnect after the server went away and came
// back on the same port.

#include "ClientSessionFixture.h"
#include "DialogScript.h"

#include "common/Exceptions.h"
#include "common/HResult.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"

#include <gtest/gtest.h>

namespace {

// An ignorable fault on get_resource_description: code 77, a message, an alternative text and two
// ignore marks written as code:parameter, which a resend must carry for the server to let it pass.
const QByteArray IgnorableFault = "[task CLIENTUPDATE.get_resource_description]\n"
                                  "fault=error\nfault_code=77\n"
                                  "fault_message=Остаток по счёту станет отрицательным\n"
                                  "fault_altermsg=Счёт 40702\nfault_ignore=77:A;77:B\n";

class NServerErrorE2ETest : public ClientSessionFixture
{
protected:
    // The ignore marks of each get_resource_description request the server received ("-" for
    // none).
    QStringList ReceivedMarks() const
    {
        QStringList marks;
        // One entry per get_resource_description request in arrival order; lines of other tasks
        // are skipped.
        for (const QString& line : LogLines("job_process")) {
            if (!line.contains(u"task=CLIENTUPDATE.get_resource_description"))
                continue;
            // Takes the fourth space-separated field, after the command, session and task; mid(7)
            // drops "ignore=", so "ignore=77:A,77:B" gives "77:A,77:B".
            const QString field = line.section(u' ', 3, 3);
            marks << (field.startsWith(u"ignore=") ? field.mid(7) : QStringLiteral("-"));
        }
        return marks;
    }
};

} // namespace

TEST_P(NServerErrorE2ETest, IgnorableErrorIsResentWithTheMarksTheUserChose)
{
    struct TCase
    {
        const char* Name;
        const char* Button;
        QStringList Marks; // as the server received them, request by request
        bool Succeeds;
    };
    // Every case first sends without marks ("-"); Да resends code:parameter pairs, Да для всех
    // resends the codes alone, and Нет sends nothing more.
    const TCase cases[] = {
        {"Да: each case with its parameter", "btnYes", {"-", "77:A,77:B"}, true},
        {"Да для всех: by code only", "btnYesToAll", {"-", "77,77"}, true},
        {"Нет: no resend", "btnCancel", {"-"}, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartServer(IgnorableFault);
        const auto session = NewSession();
        session->OpenNoBody();
        const INServerTaskPtr task = NewTask(*session, "CLIENTUPDATE", "get_resource_description");
        TDialogScript script({PressButton(test.Button)});
        if (test.Succeeds) {
            const QString answer = task->Exec();
            EXPECT_EQ(LoadXMLNode(answer).NodeName(), "CLIENTUPDATE");
        } else {
            // The user has seen the error: the operation ends with the silent abort.
            EXPECT_THROW(task->Exec(), EAbort);
        }
        ASSERT_EQ(script.Seen().size(), 1);
        const TDialogSeen& dialog = script.Seen()[0];
        EXPECT_EQ(dialog.Class, "TNErrorDlg");
        // The dialog text ends with the server's message on a line of its own.
        EXPECT_TRUE(dialog.Text.endsWith(u"\nОстаток по счёту станет отрицательным"))
            << dialog.Text.toStdString();
        EXPECT_TRUE(dialog.Buttons.contains("btnYes"));
        EXPECT_TRUE(dialog.Buttons.contains("btnYesToAll"));
        EXPECT_TRUE(dialog.Buttons.contains("btnCancel"));
        EXPECT_EQ(ReceivedMarks(), test.Marks);
        session->Close(false);
    }
}

TEST_P(NServerErrorE2ETest, ReconnectQuestionAfterTheServerWentAway)
{
    const QString question = QStringLiteral("Нет соединения с сервером приложений.\r\r"
                                            "Попробовать восстановить?");
    struct TCase
    {
        const char* Name;
        const char* Answer;
        bool Resent;
    };
    const TCase cases[] = {
        {"Да after the server is back: sent again", "Да", true},
        {"Нет: the silent abort", "Нет", false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartServer();
        const auto session = NewSession();
        session->OpenNoBody();
        // Counted before the stop, so the final check sees only requests that reached the server.
        const int before = LogLines().size();
        StopServer();
        // The server is restarted before the answer is pressed, so Да finds it again on the same
        // port.
        TDialogScript script({After([this] { RestartServer(); }, PressCaption(test.Answer))});
        const INServerTaskPtr task = NewTask(*session, "CLIENTUPDATE", "get_resource_description");
        if (test.Resent) {
            EXPECT_EQ(LoadXMLNode(task->Exec()).NodeName(), "CLIENTUPDATE");
        } else {
            EXPECT_THROW(task->Exec(), EAbort);
        }
        ASSERT_EQ(script.Seen().size(), 1);
        EXPECT_EQ(script.Seen()[0].Class, "QMessageBox");
        EXPECT_EQ(script.Seen()[0].Text, question);
        EXPECT_EQ(script.Seen()[0].Buttons, QStringList({"Да", "Нет"}));
        // The session survived the restart; the resend used it.
        EXPECT_EQ(LogLines().size(), before + (test.Resent ? 1 : 0));
        // After either answer the session stays active and holds no interactive lock.
        EXPECT_TRUE(session->Active());
        EXPECT_EQ(session->InteractiveLockCount(), 0);
        session->Close(false);
    }
}

TEST_P(NServerErrorE2ETest, LostConnectionWhileTheLockIsTakenIsRaisedWithoutAQuestion)
{
    StartServer();
    const auto session = NewSession();
    session->OpenNoBody();
    StopServer();
    // With interactive use disabled, the lost connection is raised at once as ENError with
    // E_ABORT, and no reconnect question is shown.
    session->DisableInteractive();
    TDialogScript script({});
    try {
        NewTask(*session, "CLIENTUPDATE", "get_resource_description")->Exec();
        ADD_FAILURE() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), NoConnectionAfterTheDocument(RefusedMessage()));
        EXPECT_EQ(E.Code(), E_ABORT);
    }
    EXPECT_TRUE(script.Seen().isEmpty());
    // Undoes DisableInteractive before the session is torn down.
    session->EnableInteractive();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NServerErrorE2ETest, ::testing::ValuesIn(BackEnds), BackEndName);
