// The session against the reference application server, through both HTTP back-ends: login with
// the password digest the server checks, logout, the question about an existing session (answered
// in the real message box) and the rules of the anonymous session.

#include "ClientSessionFixture.h"
#include "DialogScript.h"

#include "common/DateTime.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "support/ExceptionMessage.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Adds two lookups in the reference server's session table, reached through
// Server().Core().Sessions(), so a test can compare what the client believes with what the server
// holds.
class NServerSessionE2ETest : public ClientSessionFixture
{
protected:
    // Fails the current test without stopping it when AID is unknown, and then returns a default
    // TRefSession, so the caller's field checks compare against empty values and do not crash.
    TRefSession ServerSession(qint64 AID)
    {
        TRefSession session;
        EXPECT_TRUE(Server().Core().Sessions().Find(AID, session)) << AID;
        return session;
    }
    // The same lookup without any expectation, for checks that a session is gone.
    bool ServerHasSession(qint64 AID)
    {
        TRefSession session;
        return Server().Core().Sessions().Find(AID, session);
    }
};

// The exact text of the message box the client shows when 'demo' already has an open session;
// ExistingSessionQuestion compares it word for word.
const QString ExistingSessionQuestion =
    QStringLiteral("Для пользователя с логином 'demo' уже существует открытая сессия, которая "
                   "будет закрыта в случае создания новой. Продолжить с закрытием старой сессии?");

} // namespace

// One session object serves both cases, so Close(true) must leave it ready for the next Open; each
// case checks the client's fields first and then the server's record of the same session.
TEST_P(NServerSessionE2ETest, LoginAndLogout)
{
    StartServer();
    struct TCase
    {
        const char* Name;
        TDateTime WorkDate;
        QString CurDate;
    };
    // The work date reaches the server as text: a whole day goes as the date only, and a date with
    // a time part adds the time down to milliseconds, e.g. 10:20:30.400 becomes
    // "2024-03-01T10:20:30.400".
    const TCase cases[] = {
        {"date only", EncodeDate(2024, 3, 1), "2024-03-01"},
        {"date and time", EncodeDate(2024, 3, 1) + EncodeTime(10, 20, 30, 400),
         "2024-03-01T10:20:30.400"},
    };
    const auto session = NewSession();
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // The arguments are user, password, budget number and work date.
        session->Open("demo", "demo", 42, test.WorkDate);
        ASSERT_TRUE(session->Active());
        EXPECT_EQ(session->UserName(), "demo");
        EXPECT_EQ(session->Budget_ID(), 42);
        EXPECT_EQ(session->WorkDate(), test.WorkDate);
        const qint64 id = session->SessionID();
        const TRefSession onServer = ServerSession(id);
        EXPECT_EQ(onServer.UserName, "demo");
        // The budget number 42 arrives on the server as the string "42".
        EXPECT_EQ(onServer.BudgetID, "42");
        EXPECT_EQ(onServer.CurDate, test.CurDate);

        session->Close(true);
        EXPECT_FALSE(session->Active());
        // After Close the client still reports the old session number although it is inactive;
        // only the server has dropped it.
        EXPECT_EQ(session->SessionID(), id);
        EXPECT_FALSE(ServerHasSession(id));
        const QStringList lines = LogLines();
        ASSERT_GE(lines.size(), 3);
        // A login is two requests made before any session exists, so both carry session=0; only
        // the logout carries the session's own number.
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  QStringList({"job_process session=0 task=SESSIONPROVIDER.check_sessions_count "
                               "-> ok",
                               "job_process session=0 task=SESSIONPROVIDER.login -> ok",
                               QStringLiteral("job_process session=%1 task=SESSIONPROVIDER.logout "
                                              "-> ok")
                                   .arg(id)}));
    }
}

// Each case must throw ENError with the server's own message and code 6; afterwards the session is
// inactive but still initialized, so the same object can try again.
TEST_P(NServerSessionE2ETest, WrongPasswordFailsWithTheServersError)
{
    StartServer();
    const auto session = NewSession();
    struct TCase
    {
        const char* Name;
        QString User;
        QString Password;
    };
    const TCase cases[] = {
        {"wrong password", "demo", "Demo"},
        {"empty password of a user who has one", "demo", ""},
        {"unknown user", "mallory", "demo"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        try {
            session->Open(test.User, test.Password, 0, EncodeDate(2024, 3, 1));
            // Reached only when Open returns normally; an exception of any other type leaves the
            // test body and fails it.
            ADD_FAILURE() << "no exception";
        } catch (const ENError& E) {
            EXPECT_EQ(E.Msg(), "Неверное имя пользователя или пароль.");
            EXPECT_EQ(E.Code(), 6);
        }
        EXPECT_FALSE(session->Active());
        EXPECT_TRUE(session->Initialized());
    }
    // The failed logins left the back-end disconnected: the next login goes out without a
    // session number and succeeds.
    session->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(LogLines().last(), "job_process session=0 task=SESSIONPROVIDER.login -> ok");
}

// The five-argument Open takes the new password after the old one; the server keeps the new one,
// so after logout the old password is refused and the new one is accepted.
TEST_P(NServerSessionE2ETest, NewPasswordAtLoginReplacesTheOldOne)
{
    StartServer();
    const auto session = NewSession();
    session->Open("alice", "s3cret", "n3w pass", 0, EncodeDate(2024, 3, 1));
    session->Close(true);
    EXPECT_EQ(ErrorMsgOf([&] { session->Open("alice", "s3cret", 0, EncodeDate(2024, 3, 1)); }),
              "Неверное имя пользователя или пароль.");
    session->Open("alice", "n3w pass", 0, EncodeDate(2024, 3, 1));
    EXPECT_TRUE(session->Active());
}

// Passwords travel as the digest of their bytes in the Windows code page the servers were set up
// with (Windows-1251 unless a setting names another), so a Cyrillic password logs in against a
// digest the server holds from such a system. A password with a character outside the code page
// is refused before anything is sent.
TEST_P(NServerSessionE2ETest, PasswordDigestIsMadeOverTheCodePageBytes)
{
    // The stored digests: MD5 of "пароль" in Windows-1251 and of "Grüße" in Windows-1252.
    StartServer("[users]\n"
                "ivan=ver3:749789E4982B0C563F6729AAC100A614\n"
                "olga=пароль\n"
                "hans=ver3:2C987648C54E9054BF8C8C916B17D5C0\n");
    struct TCase
    {
        const char* Name;
        QString CodePage; // the client's "PasswordCodePage"; empty: not set
        QString User;
        QString Password;
        QString Error; // empty: the login succeeds
    };
    const QString wrong = QStringLiteral("Неверное имя пользователя или пароль.");
    // In the "ivan" and "olga" cases the same password logs in whether the server holds a stored
    // digest or makes the digest itself. A different case of the first letter gives other bytes
    // and so another digest. In the "hans" cases the same text passes only when the client names
    // CP1252, and under the default code page it is refused on the client.
    const TCase cases[] = {
        {"Cyrillic password against a stored digest", {}, "ivan", "пароль", {}},
        {"Cyrillic password against one the server digests itself", {}, "olga", "пароль", {}},
        {"the same password in another case is another password", {}, "ivan", "Пароль", wrong},
        {"Windows-1252 set on the client", "CP1252", "hans", "Grüße", {}},
        {"Windows-1252 bytes are not Windows-1251 bytes",
         {},
         "hans",
         "Grüße",
         "Пароль содержит символы, которых нет в кодовой странице WINDOWS-1251."},
        {"a character outside the code page",
         {},
         "ivan",
         "пароль€漢",
         "Пароль содержит символы, которых нет в кодовой странице WINDOWS-1251."},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case builds its own TNServer on its own copy of the settings, so a code page set in
        // one case cannot carry over to the next.
        TNServer session;
        TMemIniFile settings = ClientSettings();
        if (!test.CodePage.isEmpty())
            settings.WriteString(QStringLiteral("SERVER"), QStringLiteral("PasswordCodePage"),
                                 test.CodePage);
        session.Init(&settings);
        // Counted before the login so that a password refused on the client can be shown to have
        // sent one request only.
        const qsizetype requestsBefore = LogLines().size();
        if (test.Error.isEmpty()) {
            session.Open(test.User, test.Password, 0, EncodeDate(2024, 3, 1));
            EXPECT_TRUE(session.Active());
            // Logging out leaves no open session of this user that could raise the
            // existing-session question in a later case.
            session.Close(true);
            continue;
        }
        EXPECT_EQ(
            ErrorMsgOf([&] { session.Open(test.User, test.Password, 0, EncodeDate(2024, 3, 1)); }),
            test.Error);
        EXPECT_FALSE(session.Active());
        // The wrong-password case is skipped here because its login request did go out, so more
        // than one line was added.
        if (test.Error != wrong)
            EXPECT_EQ(LogLines().size(), requestsBefore + 1) << "only the session check went out";
    }
}

// The first session stays open throughout, so each later login by 'demo' meets the question;
// TDialogScript answers the real message box by pressing the named button.
TEST_P(NServerSessionE2ETest, ExistingSessionQuestion)
{
    StartServer();
    const auto first = NewSession();
    first->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
    const qint64 firstID = first->SessionID();

    // "Нет": the login ends with the silent abort; the open session stays.
    const auto declined = NewSession();
    {
        TDialogScript script({PressCaption("Нет")});
        // Pressing "Нет" ends Open with EAbort rather than an error message.
        EXPECT_THROW(declined->Open("demo", "demo", 0, EncodeDate(2024, 3, 1)), EAbort);
        ASSERT_EQ(script.Seen().size(), 1);
        EXPECT_EQ(script.Seen()[0].Class, "QMessageBox");
        EXPECT_EQ(script.Seen()[0].Text, ExistingSessionQuestion);
        EXPECT_EQ(script.Seen()[0].Buttons, QStringList({"Да", "Нет"}));
    }
    EXPECT_FALSE(declined->Active());
    EXPECT_TRUE(ServerHasSession(firstID));
    // Declining stops the login before it is sent: the last request is the session check.
    EXPECT_EQ(LogLines().last(),
              "job_process session=0 task=SESSIONPROVIDER.check_sessions_count -> ok");

    // "Да": the new session is opened and the server closes the old one.
    const auto second = NewSession();
    {
        TDialogScript script({PressCaption("Да")});
        second->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
        ASSERT_EQ(script.Seen().size(), 1);
        EXPECT_EQ(script.Seen()[0].Text, ExistingSessionQuestion);
    }
    EXPECT_TRUE(second->Active());
    EXPECT_TRUE(ServerHasSession(second->SessionID()));
    // Pressing "Да" makes the server drop the first session when it opens the second.
    EXPECT_FALSE(ServerHasSession(firstID));
}

// With can_overwrite_session=false the server answers the session check with an error, and no
// message box is shown; the empty script leaves any dialog in Seen, where it would fail the check
// below.
TEST_P(NServerSessionE2ETest, SessionThatMayNotBeOverwrittenRefusesTheLoginWithoutAQuestion)
{
    StartServer("[server]\ncan_overwrite_session=false\n");
    const auto first = NewSession();
    first->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
    const auto second = NewSession();
    TDialogScript script({});
    EXPECT_EQ(ErrorMsgOf([&] { second->Open("demo", "demo", 0, EncodeDate(2024, 3, 1)); }),
              "Для пользователя с логином 'demo' уже существует открытая сессия. Вход в систему "
              "невозможен.");
    EXPECT_TRUE(script.Seen().isEmpty());
    EXPECT_FALSE(second->Active());
    // The first session sent its check and its login; the refused one sent only its check.
    EXPECT_EQ(LogLines("job_process").size(), 3); // check, login; check
}

// OpenNoBody logs in as "nobody" with budget 0 and today's date. The date is std::floor(Now()),
// the day without its time part, since a TDateTime holds the day in its whole part.
TEST_P(NServerSessionE2ETest, OpenNoBodyRules)
{
    StartServer();
    const auto session = NewSession();
    session->OpenNoBody();
    ASSERT_TRUE(session->Active());
    EXPECT_EQ(session->UserName(), "nobody");
    EXPECT_EQ(session->Budget_ID(), 0);
    EXPECT_EQ(session->WorkDate(), std::floor(Now()));
    const qint64 nobodyID = session->SessionID();
    EXPECT_EQ(ServerSession(nobodyID).UserName, "nobody");

    // Open as nobody already: nothing goes to the server.
    const int requests = LogLines().size();
    // Repeating OpenNoBody on an anonymous session sends nothing and keeps the same session
    // number.
    session->OpenNoBody();
    EXPECT_EQ(LogLines().size(), requests);
    EXPECT_EQ(session->SessionID(), nobodyID);

    // Written in capitals it is still the anonymous user.
    session->Close(true);
    // "NOBODY" with an empty password is still taken as the anonymous user, so the following
    // OpenNoBody sends nothing.
    session->Open("NOBODY", "", 0, EncodeDate(2024, 3, 1));
    const int capitals = LogLines().size();
    session->OpenNoBody();
    EXPECT_EQ(LogLines().size(), capitals);

    // Another user is logged out first.
    session->Close(true);
    session->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
    const qint64 demoID = session->SessionID();
    // From another user's session OpenNoBody first logs out and then makes a full login of its
    // own: a logout with the old number, a session check and a login.
    session->OpenNoBody();
    EXPECT_EQ(session->UserName(), "nobody");
    EXPECT_FALSE(ServerHasSession(demoID));
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              QStringList({QStringLiteral("job_process session=%1 task=SESSIONPROVIDER.logout -> "
                                          "ok")
                               .arg(demoID),
                           "job_process session=0 task=SESSIONPROVIDER.check_sessions_count -> ok",
                           "job_process session=0 task=SESSIONPROVIDER.login -> ok"}));
}

TEST_P(NServerSessionE2ETest, OpenOnAnOpenSessionAndDone)
{
    StartServer();
    const auto session = NewSession();
    session->Open("demo", "demo", 0, EncodeDate(2024, 3, 1));
    const qint64 id = session->SessionID();
    // Open on an active session throws without logging out, so the first user and the server's
    // session are kept.
    EXPECT_EQ(MessageOf([&] { session->Open("alice", "s3cret", 0, EncodeDate(2024, 3, 1)); }),
              "Server connection already active");
    EXPECT_EQ(session->UserName(), "demo");
    EXPECT_TRUE(ServerHasSession(id));
    EXPECT_EQ(session->ConnectionMode(), "HTTP");
    // Done ends the session on the server as well as leaving the object uninitialized.
    session->Done();
    EXPECT_FALSE(session->Initialized());
    EXPECT_FALSE(ServerHasSession(id));
}

// Every test runs once for each entry of BackEnds, named by BackEndName.
INSTANTIATE_TEST_SUITE_P(BackEnds, NServerSessionE2ETest, ::testing::ValuesIn(BackEnds),
                         BackEndName);
