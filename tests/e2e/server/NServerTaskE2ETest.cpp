// Server tasks against the reference application server, through both HTTP back-ends: warnings
// and hints of an answer shown in the real message dialogs and removed from the parsed answer,
// and a batch task whose "completed" marks shorten the resend.

#include "ClientSessionFixture.h"
#include "DialogScript.h"

#include "common/XmlHelpers.h"
#include "runtime/DialogTypes.h"

#include <gtest/gtest.h>

namespace {

class NServerTaskE2ETest : public ClientSessionFixture
{
protected:
    // A batch of three sub-tasks: a session check for "first", the resource description, a
    // session check for "third".
    static INServerTaskPtr NewBatch(TNServer& AServer)
    {
        const INServerTaskPtr batch = NewTask(AServer, "TASK", QString());
        const TXMLNode doc = batch->GetDoc();
        for (const char* login : std::initializer_list<const char*>{"first", nullptr, "third"}) {
            const TXMLNode sub = doc.AddChild(login ? "SESSIONPROVIDER" : "CLIENTUPDATE");
            sub.SetAttribute("action", login ? "check_sessions_count" : "get_resource_description");
            if (login)
                sub.SetAttribute("LOGIN", login);
        }
        return batch;
    }

    static QStringList SubTasks(const TXMLNode& AElement)
    {
        QStringList names;
        for (const TXMLNode& child : ChildElements(AElement))
            names << child.NodeName() + (child.HasAttribute("completed")
                                             ? u'=' + child.Attribute("completed").toString()
                                             : QString());
        return names;
    }
};

} // namespace

TEST_P(NServerTaskE2ETest, WarningsAndHintsAreShownAndTakenOutOfTheAnswer)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\n"
                "warnings=Курс не обновлён|Склад закрыт|Курс не обновлён\nhints=Обновите клиент\n");
    const auto session = NewSession();
    session->OpenNoBody();
    const QString raw = NewTask(*session, "CLIENTUPDATE", "get_resource_description")->Exec();
    ASSERT_TRUE(raw.contains(u"<WARNINGS>")) << raw.toStdString();

    TDialogScript script({PressButton("btnOK"), PressButton("btnOK")});
    const QString parsed = ParseTaskResultXML(raw);
    ASSERT_EQ(script.Seen().size(), 2);
    EXPECT_EQ(script.Seen()[0].Class, "TMsgDlg");
    EXPECT_EQ(script.Seen()[0].Type, mtWarning);
    EXPECT_EQ(script.Seen()[0].Text, "1. Курс не обновлён\r\n2. Склад закрыт.");
    EXPECT_TRUE(script.Seen()[0].Buttons.contains("btnOK"));
    EXPECT_EQ(script.Seen()[1].Type, mtInformation);
    EXPECT_EQ(script.Seen()[1].Text, "Обновите клиент.");

    const TXMLNode root = LoadXMLNode(parsed);
    EXPECT_FALSE(FindChildElement(root, "WARNINGS"));
    EXPECT_FALSE(FindChildElement(root, "HINTS"));
    EXPECT_FALSE(parsed.contains(u"Курс")) << parsed.toStdString();
    EXPECT_EQ(root.Attribute("client_update_type_default").toString(), "2");
}

TEST_P(NServerTaskE2ETest, BatchResendsOnlyTheSubTasksNotCompleted)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nfault=error\nfault_code=77\n"
                "fault_message=Сбой описания\nfault_ignore=77:A\n");
    const auto session = NewSession();
    session->OpenNoBody();
    const INServerTaskPtr batch = NewBatch(*session);
    TDialogScript script({PressButton("btnYes")});
    const QString answer = batch->Exec();
    ASSERT_EQ(script.Seen().size(), 1);
    EXPECT_TRUE(script.Seen()[0].Text.endsWith(u"\nСбой описания"))
        << script.Seen()[0].Text.toStdString();

    // The first answer completed the first sub-task, which was taken out of the element; the
    // resend carried the other two and the ignore mark of the failed one.
    const QString names = "SESSIONPROVIDER.check_sessions_count";
    const QString resource = "CLIENTUPDATE.get_resource_description";
    QStringList outcomes;
    for (const QString& line : LogLines("job_process").mid(2))
        outcomes << line.section(u' ', 2);
    EXPECT_EQ(outcomes,
              QStringList({"task=TASK[" + names + "," + resource + "," + names +
                               "] -> ok,error code=77,skipped",
                           "task=TASK[" + resource + "," + names + "] ignore=77:A -> ok,ok"}));
    EXPECT_EQ(SubTasks(LoadXMLNode(answer)),
              QStringList({"CLIENTUPDATE=true", "SESSIONPROVIDER=true"}));
    // Every sub-task has completed: only the mark is left in the element.
    EXPECT_EQ(SubTasks(batch->GetDoc()), QStringList({"ignore_exception"}));
}

TEST_P(NServerTaskE2ETest, BatchThatCompletesAtOnceLeavesNoSubTask)
{
    StartServer();
    const auto session = NewSession();
    session->OpenNoBody();
    const INServerTaskPtr batch = NewBatch(*session);
    TDialogScript script({});
    const QString answer = batch->Exec();
    EXPECT_TRUE(script.Seen().isEmpty());
    EXPECT_EQ(SubTasks(LoadXMLNode(answer)),
              QStringList({"SESSIONPROVIDER=true", "CLIENTUPDATE=true", "SESSIONPROVIDER=true"}));
    EXPECT_TRUE(SubTasks(batch->GetDoc()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NServerTaskE2ETest, ::testing::ValuesIn(BackEnds), BackEndName);
