// The session: choosing the back-end and reading its flags, the checks, password and certificate
// logins with the existing-session question, logout and its failures, OpenNoBody, the decoding
// of job status answers, design mode and the global session.

#include "ServerFixture.h"
#include "common/DateTime.h"
#include "common/NError.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "server/ConnectionSettings.h"
#include "server/NServerConnCorba.h"
#include "server/NServerConnFactory.h"
#include "support/BootLogCapture.h"
#include "support/EnvironmentGuard.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <QDate>

namespace {

// Builds an in-memory settings file from literal text and returns it by value, so each test gets
// its own copy.
TMemIniFile IniOf(const QString& AText)
{
    TMemIniFile ini;
    ini.SetStrings(AText);
    return ini;
}

// Reads an attribute as text; a missing attribute and an empty one cannot be told apart this way,
// which is why the tests also call HasAttribute.
QString Attr(const TXMLNode& ANode, const char* AName)
{
    return ANode.Attribute(QString::fromLatin1(AName)).toString();
}

// The check answer that says a session exists and may be overwritten, which is the case that leads
// to the question box.
const QString ExistsAnswer =
    QStringLiteral("<SESSIONPROVIDER session_already_exists=\"1\" can_overwrite_session=\"1\"/>");

} // namespace

// Done and Close(true) on a session that was never initialized must not throw and must leave it
// uninitialized.
TEST(NServerTest, ANewSessionIsUninitializedWithBothCompressionsOn)
{
    TNServer server;
    EXPECT_FALSE(server.Initialized());
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(server.ClientCompression());
    EXPECT_TRUE(server.ServerCompression());
    EXPECT_FALSE(server.Interactive());
    EXPECT_EQ(server.SessionID(), 0);
    EXPECT_EQ(server.ConnectionMode(), QString());
    server.Done();
    server.Close(true);
    EXPECT_FALSE(server.Initialized());
}

// Section and key are found in any letter case and the value comes back upper-cased; an empty
// value, or the key under another section, gives an empty mode.
TEST(NServerTest, GetServerModeReadsSectionServerInUpperCase)
{
    const struct
    {
        const char* Ini;
        const char* Mode;
    } cases[] = {
        {"[SERVER]\nServerMode=http\n", "HTTP"},
        {"[server]\nservermode=Corba\n", "CORBA"},
        {"[SERVER]\nServerMode=\n", ""},
        {"[HTTP]\nServerMode=HTTP\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini);
        const TMemIniFile ini = IniOf(QString::fromUtf8(c.Ini));
        EXPECT_EQ(TNServer::GetServerMode(&ini), QString::fromUtf8(c.Mode));
    }
}

// Only the mode name decides the back-end, so every spelling must end in the upper-case HTTP mode;
// no login is made here.
TEST(NServerTest, HttpInAnyLetterCaseSelectsTheHttpBackEnd)
{
    for (const char* mode : {"HTTP", "http", "Http"}) {
        SCOPED_TRACE(mode);
        const TMemIniFile ini = IniOf(QStringLiteral("[SERVER]\nServerMode=%1\n[HTTP]\n"
                                                     "URL=http://127.0.0.1:9/\n")
                                          .arg(QString::fromLatin1(mode)));
        TNServer server;
        server.Init(&ini);
        EXPECT_TRUE(server.Initialized());
        EXPECT_EQ(server.ConnectionMode(), QStringLiteral("HTTP"));
    }
}

// Any other mode names the CORBA back-end. Without its locations the settings fail with the
// back-end's message naming the file, before the open session is touched; with them the CORBA
// back-end replaces the old one.
TEST_F(ServerFixture, AnyOtherModeNamesTheCorbaBackEnd)
{
    // The open scripted session and its recorded calls serve as the baseline: a failing Init must
    // leave both exactly as they were.
    OpenSession();
    const QStringList before = Conn->Calls();
    // An explicit CORBA, an empty mode, an unknown name and no settings at all all take the CORBA
    // route, and none of them has a CORBA section.
    for (const char* text : {"[SERVER]\nServerMode=CORBA\n", "[SERVER]\nServerMode=\n",
                             "[SERVER]\nServerMode=IIOP\n", ""}) {
        SCOPED_TRACE(text);
        TMemIniFile ini = IniOf(QString::fromUtf8(text));
        // The file name is set so that the failure message can be checked to name it.
        ini.SetFileName(QStringLiteral("/opt/client/Vyr2Clnt.ini"));
        EXPECT_EQ(MessageOf<Exception>([&] { Server.Init(&ini); }),
                  CorbaSettingsMissingMessage.arg(QStringLiteral("/opt/client/Vyr2Clnt.ini")));
        EXPECT_TRUE(Server.Active());
        // The fixture's scripted back-end is still in place after each failure.
        EXPECT_EQ(Server.ConnectionMode(), QStringLiteral("SCRIPTED"));
        EXPECT_EQ(Conn->Calls(), before);
    }
    // With a CORBA section, whether or not the mode is named, the new back-end replaces the
    // scripted one, and the session is no longer active because nothing has logged in on it.
    for (const char* text :
         {"[SERVER]\nServerMode=corba\n[CORBA]\nServer=h:2001\n", "[CORBA]\nServer=h:2001\n"}) {
        SCOPED_TRACE(text);
        const TMemIniFile ini = IniOf(QString::fromUtf8(text));
        Server.Init(&ini);
        EXPECT_FALSE(Server.Active());
        EXPECT_EQ(Server.ConnectionMode(), QStringLiteral("CORBA"));
    }
}

TEST(NServerTest, FlagsAreTrueWhenMissingEmptyOrTrueInAnyCase)
{
    const struct
    {
        const char* Value; // null: key missing
        bool Expected;
    } cases[] = {
        {nullptr, true}, {"", true},   {"TRUE", true},   {"true", true},
        {"True", true},  {"1", false}, {"FALSE", false}, {"yes", false},
    };
    // Each of the three flags is tried against every value; the other two are forced false so that
    // a wrong key is caught.
    for (const char* key : {"ClientCompression", "ServerCompression", "Interactive"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + "=" + (c.Value ? c.Value : "<missing>"));
            QString text = QStringLiteral("[SERVER]\nServerMode=HTTP\n");
            if (c.Value)
                text += QStringLiteral("%1=%2\n").arg(QString::fromLatin1(key),
                                                      QString::fromLatin1(c.Value));
            // The other two flags are set false so that only the one under test can be true.
            for (const char* other : {"ClientCompression", "ServerCompression", "Interactive"})
                if (qstrcmp(other, key) != 0)
                    text += QStringLiteral("%1=no\n").arg(QString::fromLatin1(other));
            const TMemIniFile ini =
                IniOf(text + QStringLiteral("[HTTP]\nURL=http://127.0.0.1:9/\n"));
            TNServer server;
            server.Init(&ini);
            const QString name = QString::fromLatin1(key);
            // A flag is true only when it is the one under test and its case expects true; with
            // ClientCompression=1, for example, all three come out false.
            EXPECT_EQ(server.ClientCompression(),
                      name == QStringLiteral("ClientCompression") && c.Expected);
            EXPECT_EQ(server.ServerCompression(),
                      name == QStringLiteral("ServerCompression") && c.Expected);
            EXPECT_EQ(server.Interactive(), name == QStringLiteral("Interactive") && c.Expected);
        }
    }
}

// With no settings passed, GetServerMode and Init read the file named by IniFileName through the
// connection parameter list; that list is reset after each change of IniFileName, once to load the
// temporary file and once to restore the saved one for later tests.
TEST(NServerTest, InitWithoutSettingsReadsTheConnectionParameterList)
{
    TempFolder folder;
    const QString file = folder.WriteFile(
        QStringLiteral("Vyr2Clnt.ini"),
        "[SERVER]\nServerMode=http\nClientCompression=false\n[HTTP]\nURL=http://127.0.0.1:9/\n");
    const QString savedIni = IniFileName;
    IniFileName = file;
    ResetConnectionParams();
    {
        TNServer server;
        EXPECT_EQ(TNServer::GetServerMode(nullptr), QStringLiteral("HTTP"));
        // The cast selects the settings overload; a bare nullptr would also fit the overload
        // taking a shared connection pointer.
        server.Init(static_cast<const TMemIniFile*>(nullptr));
        EXPECT_EQ(server.ConnectionMode(), QStringLiteral("HTTP"));
        // ClientCompression=false comes from the file, while ServerCompression, absent there,
        // falls back to true.
        EXPECT_FALSE(server.ClientCompression());
        EXPECT_TRUE(server.ServerCompression());
    }
    IniFileName = savedIni;
    ResetConnectionParams();
}

TEST_F(ServerFixture, ChecksRaiseGeneralExceptionsWithTheirMessages)
{
    // Never initialized, unlike the fixture's Server, so CheckInit has something to fail on.
    TNServer uninitialized;
    const struct
    {
        const char* Name;
        std::function<void()> Check;
        const char* Message;
    } cases[] = {
        {"CheckInit", [&] { uninitialized.CheckInit(); }, "Server connection is not initialized"},
        {"CheckActive", [&] { Server.CheckActive(); }, "Server connection not active"},
        {"CheckInactive",
         [&] {
             OpenSession();
             Server.CheckInactive();
         },
         "Server connection already active"},
    };
    // The cases run in order: CheckActive has to fail before the third case opens a session, and
    // that open session is what lets CheckActive pass at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Check();
            ADD_FAILURE() << "no exception";
        } catch (const ENError&) {
            ADD_FAILURE() << "ENError instead of the general exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
    EXPECT_NO_THROW(Server.CheckInit());
    EXPECT_NO_THROW(Server.CheckActive());
}

TEST_F(ServerFixture, PasswordLoginSendsTheCheckAndLoginTasksAndKeepsTheSession)
{
    Conn->Answer(QStringLiteral("check_sessions_count"),
                 QStringLiteral("<SESSIONPROVIDER session_already_exists=\"0\"/>"));
    Conn->Answer(QStringLiteral("login"),
                 QStringLiteral("<SESSIONPROVIDER SESSION_ID=\"123456789012\"/>"));
    const TDateTime workDate = EncodeDate(2024, 3, 5);
    Server.Open(QStringLiteral("alice"), QStringLiteral("secret"), 9876543210LL, workDate);

    // The second word of Connect is 0 for a password login; the certificate login below sends 1.
    // The session ID is set only after the login job has answered.
    EXPECT_EQ(Conn->Calls(), (QStringList{QStringLiteral("Connect alice 0"),
                                          QStringLiteral("ProcessJob check_sessions_count"),
                                          QStringLiteral("ProcessJob login"),
                                          QStringLiteral("SetSessionID 123456789012")}));
    const QList<TXMLNode> tasks = Conn->Tasks();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].NodeName(), QStringLiteral("SESSIONPROVIDER"));
    EXPECT_EQ(Attr(tasks[0], "LOGIN"), QStringLiteral("alice"));
    // The password login still sends both certificate attributes in the check task, but empty.
    EXPECT_TRUE(tasks[0].HasAttribute(QStringLiteral("CERTSN")));
    EXPECT_EQ(Attr(tasks[0], "CERTSN"), QString());
    EXPECT_TRUE(tasks[0].HasAttribute(QStringLiteral("CERTISSUERSN")));
    EXPECT_EQ(Attr(tasks[1], "LOGIN"), QStringLiteral("alice"));
    // The password goes out as a ver3 digest; the same text gives the same digest in the code-page
    // and design-mode tests.
    EXPECT_EQ(Attr(tasks[1], "PASSWORD"), QStringLiteral("ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69"));
    EXPECT_FALSE(tasks[1].HasAttribute(QStringLiteral("NEW_PASSWORD")));
    // The budget is written in decimal in full; 9876543210 does not fit in 32 bits, so this also
    // shows it is not cut short.
    EXPECT_EQ(Attr(tasks[1], "BUDGET_ID"), QStringLiteral("9876543210"));
    // A date with no time part is sent as the date alone.
    EXPECT_EQ(Attr(tasks[1], "CURDATE"), QStringLiteral("2024-03-05"));
    EXPECT_EQ(Attr(tasks[1], "TRUST_CODE"), QStringLiteral("7f8768d84a93eea5e3584d98f70cdf8e"));
    EXPECT_EQ(Attr(tasks[1], "zip_result"), QStringLiteral("1"));
    EXPECT_FALSE(tasks[1].HasAttribute(QStringLiteral("timeout")));

    EXPECT_TRUE(Server.Active());
    // Twelve digits from the answer are kept in full as a 64-bit session ID.
    EXPECT_EQ(Server.SessionID(), 123456789012LL);
    EXPECT_EQ(Server.UserName(), QStringLiteral("alice"));
    EXPECT_EQ(Server.Budget_ID(), 9876543210LL);
    EXPECT_EQ(Server.WorkDate(), workDate);
}

// The digest is over the password's bytes in Windows-1251 (the servers' code page), not UTF-8:
// "пароль" in UTF-8 would give E242F36F4F95F12966DA8FA2EFD59992.
TEST_F(ServerFixture, PasswordsTravelAsVer3DigestsOfTheirCodePageBytes)
{
    const struct
    {
        const char* Password;
        const char* NewPassword;
        const char* Digest;
        const char* NewDigest; // null: not sent
    } cases[] = {
        {"", "", "ver3:D41D8CD98F00B204E9800998ECF8427E", nullptr},
        {"пароль", "", "ver3:749789E4982B0C563F6729AAC100A614", nullptr},
        {"secret", "new-Пароль", "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69",
         "ver3:0CE77B40A88541158986ED47AD7E9E40"},
    };
    // The answers are scripted once and reused by every open; Close between opens sends the logout
    // that is answered here.
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
    Conn->Answer(QStringLiteral("login"), QStringLiteral("<S SESSION_ID=\"1\"/>"));
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("<S/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Password);
        Server.Open(QStringLiteral("bob"), QString::fromUtf8(c.Password),
                    QString::fromUtf8(c.NewPassword), 0,
                    EncodeDate(2024, 1, 2) + EncodeTime(13, 45, 10, 250));
        // The login task is taken before Close, because Close adds the logout task to the end of
        // the list.
        const TXMLNode login = Conn->Tasks().last();
        Server.Close(true);
        EXPECT_EQ(Attr(login, "PASSWORD"), QString::fromUtf8(c.Digest));
        EXPECT_EQ(login.HasAttribute(QStringLiteral("NEW_PASSWORD")), c.NewDigest != nullptr);
        if (c.NewDigest) {
            EXPECT_EQ(Attr(login, "NEW_PASSWORD"), QString::fromUtf8(c.NewDigest));
        }
        // With a time part, CURDATE carries the full timestamp down to milliseconds.
        EXPECT_EQ(Attr(login, "CURDATE"), QStringLiteral("2024-01-02T13:45:10.250"));
    }
}

TEST_F(ServerFixture, AnExistingSessionIsRefusedOrAskedAbout)
{
    const QString question =
        QStringLiteral("Для пользователя с логином 'alice' уже существует открытая сессия, которая "
                       "будет закрыта в случае создания новой. Продолжить с закрытием старой "
                       "сессии?");
    // Each case gives the check answer, the button to press if a question must appear, whether the
    // login goes through, and the failure expected.
    const struct
    {
        const char* Name;
        QString Answer;
        QString Press; // empty: no question expected
        bool LoggedIn;
        QString Failure; // ENError message; "abort" for the silent abort
    } cases[] = {
        {"YesGoesOn", ExistsAnswer, QStringLiteral("Да"), true, QString()},
        {"CanOverwriteMissingAsks",
         QStringLiteral("<SESSIONPROVIDER session_already_exists=\"1\"/>"), QStringLiteral("Да"),
         true, QString()},
        {"NoAbortsSilently", ExistsAnswer, QStringLiteral("Нет"), false, QStringLiteral("abort")},
        {"CannotOverwrite",
         QStringLiteral("<SESSIONPROVIDER session_already_exists=\"1\" "
                        "can_overwrite_session=\"0\"/>"),
         QString(), false,
         QStringLiteral("Для пользователя с логином 'alice' уже существует открытая сессия. Вход "
                        "в систему невозможен.")},
        {"ExistsMissingGoesOn", QStringLiteral("<SESSIONPROVIDER can_overwrite_session=\"0\"/>"),
         QString(), true, QString()},
        {"ExistsNotOneGoesOn",
         QStringLiteral("<SESSIONPROVIDER session_already_exists=\"2\" "
                        "can_overwrite_session=\"0\"/>"),
         QString(), true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh connection for each case, so its call list holds this open only and its last
        // call can be checked.
        auto conn = std::make_shared<TScriptedConnection>();
        conn->Answer(QStringLiteral("check_sessions_count"), c.Answer);
        conn->Answer(QStringLiteral("login"), QStringLiteral("<S SESSION_ID=\"42\"/>"));
        conn->Answer(QStringLiteral("logout"), QStringLiteral("<S/>"));
        Server.Init(conn);
        // The driver presses the named button in the box that Open shows, recording what it saw;
        // with no question expected it waits only 200 ms.
        TBoxSeen seen;
        // Without an expected question the driver only makes sure that none came up.
        TModalDriver driver(c.Press.isEmpty() ? PressBoxButton(QStringLiteral("Нет"), &seen)
                                              : PressBoxButton(c.Press, &seen),
                            c.Press.isEmpty() ? 200 : 5000);
        QString failure;
        try {
            Server.Open(QStringLiteral("alice"), QStringLiteral("secret"), 1, 45000);
        } catch (const EAbort&) {
            failure = QStringLiteral("abort");
        } catch (const ENError& e) {
            failure = e.Message();
            // A refusal raised by the client side carries code -1.
            EXPECT_EQ(e.Code(), -1);
        }
        // With no question expected, waiting 250 ms, longer than the driver's 200 ms window, lets
        // a box that came up late show in ActionRan.
        QTest::qWait(c.Press.isEmpty() ? 250 : 0);
        EXPECT_EQ(driver.ActionRan(), !c.Press.isEmpty());
        if (!c.Press.isEmpty()) {
            EXPECT_EQ(seen.Text, question);
            EXPECT_EQ(seen.Buttons.size(), 2);
        }
        EXPECT_EQ(failure, c.Failure);
        EXPECT_EQ(Server.Active(), c.LoggedIn);
        const QStringList calls = conn->Calls();
        // The login job is sent only when the existing session does not stop it: on Yes, when the
        // existing flag is missing, or when it is not 1.
        EXPECT_EQ(calls.contains(QStringLiteral("ProcessJob login")), c.LoggedIn);
        if (!c.LoggedIn) {
            // Both the silent abort on No and the refusal end with the connection dropped.
            EXPECT_EQ(calls.last(), QStringLiteral("Disconnect"));
        }
        // Close(false) clears the session between cases without raising.
        Server.Close(false);
    }
}

TEST_F(ServerFixture, AFailedLoginLeavesTheSessionInitializedAndDisconnected)
{
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
    // The error: prefix scripts a server error answer; Msg gives the message inside it and Code
    // the code from its attribute.
    Conn->Answer(QStringLiteral("login"),
                 QStringLiteral("error:<ERROR code=\"12\"><MESSAGE><![CDATA[Неверный пароль]]>"
                                "</MESSAGE></ERROR>"));
    try {
        Server.Open(QStringLiteral("alice"), QStringLiteral("bad"), 1, 45000);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Неверный пароль"));
        EXPECT_EQ(e.Code(), 12);
    }
    EXPECT_FALSE(Server.Active());
    // A failed login drops the connection but keeps the chosen back-end, so Open can be called
    // again.
    EXPECT_TRUE(Server.Initialized());
    EXPECT_EQ(Conn->Calls().last(), QStringLiteral("Disconnect"));
    // No session ID is ever set for a login that failed.
    EXPECT_FALSE(Conn->Calls().join(QLatin1Char(' ')).contains(QStringLiteral("SetSessionID")));

    // A back-end failure reaches the caller the same way, as the job's "exception:" answer.
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("!server unreachable"));
    EXPECT_EQ(
        MessageOf<ENError>([this] { Server.Open(QStringLiteral("alice"), QString(), 1, 45000); }),
        QStringLiteral("<ERROR code=\"-1\"><MESSAGE><![CDATA[server unreachable]]>"
                       "</MESSAGE></ERROR>"));
    EXPECT_FALSE(Server.Active());
}

TEST_F(ServerFixture, OpenOnAnOpenSessionFailsAndLeavesItUntouched)
{
    OpenSession(QStringLiteral("alice"), 555);
    const QStringList calls = Conn->Calls();
    // The second open fails its activity check before any call, so the first session's ID, user
    // and calls stay as they were.
    EXPECT_EQ(MessageOf([this] { OpenSession(QStringLiteral("bob"), 777); }),
              QStringLiteral("Server connection already active"));
    EXPECT_EQ(Server.SessionID(), 555);
    EXPECT_EQ(Server.UserName(), QStringLiteral("alice"));
    EXPECT_EQ(Conn->Calls(), calls);
}

TEST_F(ServerFixture, CertificateLoginChecksTheCertificateAndTakesTheServersUserName)
{
    Conn->Answer(QStringLiteral("verify_cert"), QStringLiteral("<PUBLIC/>"));
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
    Conn->Answer(QStringLiteral("crtlogin"),
                 QStringLiteral("<S SESSION_ID=\"31\" USER_NAME=\"Иванов И. И.\"/>"));
    Server.OpenCert(QStringLiteral("ivanov"), QStringLiteral("phrase"), QStringLiteral("signed"),
                    QStringLiteral("SN-1"), QStringLiteral("ISSUER-1"), QStringLiteral("BLOB=="), 3,
                    EncodeDate(2023, 12, 31));
    // The certificate is checked first, then the session check, then crtlogin; Connect carries 1
    // here instead of 0.
    EXPECT_EQ(
        Conn->Calls(),
        (QStringList{QStringLiteral("Connect ivanov 1"), QStringLiteral("ProcessJob verify_cert"),
                     QStringLiteral("ProcessJob check_sessions_count"),
                     QStringLiteral("ProcessJob crtlogin"), QStringLiteral("SetSessionID 31")}));
    const QList<TXMLNode> tasks = Conn->Tasks();
    EXPECT_EQ(tasks[0].NodeName(), QStringLiteral("PUBLIC"));
    EXPECT_EQ(Attr(tasks[0], "signFormat"), QStringLiteral("0"));
    EXPECT_EQ(Attr(tasks[0], "cert"), QStringLiteral("BLOB=="));
    // The session check for a certificate login leaves LOGIN empty and names the certificate by
    // serial and issuer.
    EXPECT_EQ(Attr(tasks[1], "LOGIN"), QString());
    EXPECT_EQ(Attr(tasks[1], "CERTSN"), QStringLiteral("SN-1"));
    EXPECT_EQ(Attr(tasks[1], "CERTISSUERSN"), QStringLiteral("ISSUER-1"));
    const TXMLNode login = tasks[2];
    for (const auto& [name, value] :
         {std::pair{"LOGIN", "ivanov"}, std::pair{"KEYPHRASE", "phrase"},
          std::pair{"SIGNEDPHRASE", "signed"}, std::pair{"CERTSN", "SN-1"},
          std::pair{"CERTISSUERSN", "ISSUER-1"}, std::pair{"CERTIFICATE", "BLOB=="},
          std::pair{"BUDGET_ID", "3"}, std::pair{"CURDATE", "2023-12-31"}})
        EXPECT_EQ(Attr(login, name), QString::fromUtf8(value)) << name;
    EXPECT_TRUE(Server.Active());
    // The user name is taken from the login answer, not from the login passed to OpenCert.
    EXPECT_EQ(Server.UserName(), QStringLiteral("Иванов И. И."));
    EXPECT_EQ(Server.SessionID(), 31);
}

TEST_F(ServerFixture, CertificateLoginNamesTheCertificateInTheRefusal)
{
    Conn->Answer(QStringLiteral("verify_cert"), QStringLiteral("<PUBLIC/>"));
    Conn->Answer(QStringLiteral("check_sessions_count"),
                 QStringLiteral("<S session_already_exists=\"1\" can_overwrite_session=\"0\"/>"));
    // With a certificate, the refusal names its serial where the password login names the user.
    EXPECT_EQ(MessageOf<ENError>([this] {
                  Server.OpenCert(QStringLiteral("ivanov"), QString(), QString(),
                                  QStringLiteral("SN-1"), QString(), QString(), 0, 45000);
              }),
              QStringLiteral("Для пользователя с сертификатом 'SN-1' уже существует открытая "
                             "сессия. Вход в систему невозможен."));
    EXPECT_FALSE(Server.Active());
    EXPECT_EQ(Conn->Calls().last(), QStringLiteral("Disconnect"));

    // A refused certificate stops the login before the session check.
    auto conn = std::make_shared<TScriptedConnection>();
    conn->Answer(QStringLiteral("verify_cert"),
                 QStringLiteral("error:<ERROR code=\"3\"><MESSAGE><![CDATA[Сертификат отозван]]>"
                                "</MESSAGE></ERROR>"));
    Server.Init(conn);
    EXPECT_THROW(Server.OpenCert(QStringLiteral("ivanov"), QString(), QString(),
                                 QStringLiteral("SN-1"), QString(), QString(), 0, 45000),
                 ENError);
    EXPECT_EQ(conn->Calls(), (QStringList{QStringLiteral("Connect ivanov 1"),
                                          QStringLiteral("ProcessJob verify_cert"),
                                          QStringLiteral("Disconnect")}));
}

// Logout and the certificate check run for their errors only: an empty answer, or one that is
// no XML, does not fail them; a server error still does (for logout, see the next test).
TEST_F(ServerFixture, LogoutAndCertificateCheckAnswersAreNotRead)
{
    const struct
    {
        const char* Name;
        QString Answer;
        bool Fails;
    } cases[] = {
        {"empty", QString(), false},
        {"no XML", QStringLiteral("OK"), false},
        {"server error",
         QStringLiteral("error:<ERROR code=\"5\"><MESSAGE><![CDATA[Нет]]>"
                        "</MESSAGE></ERROR>"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto conn = std::make_shared<TScriptedConnection>();
        conn->Answer(QStringLiteral("verify_cert"), c.Answer);
        conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
        conn->Answer(QStringLiteral("crtlogin"), QStringLiteral("<S SESSION_ID=\"7\"/>"));
        // The same answer is scripted for both the certificate check and the logout.
        conn->Answer(QStringLiteral("logout"), c.Answer);
        Server.Init(conn);
        const auto open = [&] {
            Server.OpenCert(QStringLiteral("ivanov"), QString(), QString(), QStringLiteral("SN"),
                            QString(), QString(), 0, 45000);
        };
        if (c.Fails) {
            EXPECT_THROW(open(), ENError);
            // A server error already fails verify_cert, so the logout half of this case is never
            // reached.
            continue;
        }
        open();
        ASSERT_TRUE(Server.Active());
        // Close(true) raises logout errors, so passing here shows an empty or non-XML logout
        // answer is accepted.
        EXPECT_NO_THROW(Server.Close(true));
        EXPECT_EQ(conn->Calls().last(), QStringLiteral("Disconnect"));
    }
}

TEST_F(ServerFixture, CloseLogsOutAndKeepsTheLastSessionValues)
{
    OpenSession(QStringLiteral("alice"), 555);
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("<SESSIONPROVIDER/>"));
    const qsizetype before = Conn->Calls().size();
    Server.Close(true);
    // Close runs PrepareLogout, the logout job and Disconnect, in that order.
    EXPECT_EQ(Conn->Calls().mid(before),
              (QStringList{QStringLiteral("PrepareLogout"), QStringLiteral("ProcessJob logout"),
                           QStringLiteral("Disconnect")}));
    // The logout task carries the ID of the session being closed.
    EXPECT_EQ(Attr(Conn->Tasks().last(), "SESSION_ID"), QStringLiteral("555"));
    EXPECT_FALSE(Server.Active());
    // The closed session keeps its last ID and user name for reading.
    EXPECT_EQ(Server.SessionID(), 555);
    EXPECT_EQ(Server.UserName(), QStringLiteral("alice"));
    EXPECT_EQ(Server.InteractiveLockCount(), 0);

    // Closing a closed session does nothing.
    Server.Close(true);
    // Only the three calls of the first Close are there, so the second Close sent nothing.
    EXPECT_EQ(Conn->Calls().size(), before + 3);
}

TEST_F(ServerFixture, ALogoutFailureIsLoggedAndRaisedOnlyInRaiseMode)
{
    for (const bool raiseMode : {false, true}) {
        SCOPED_TRACE(raiseMode);
        OpenSession();
        Conn->Answer(QStringLiteral("logout"),
                     QStringLiteral("error:<ERROR code=\"4\"><MESSAGE><![CDATA[Сессия не найдена]]>"
                                    "</MESSAGE></ERROR>"));
        // Even with Disconnect set to fail, Disconnect is still the last call, and the logout
        // error is the one that is logged and raised.
        Conn->SetDisconnectFailure(true);
        BootLogCapture log;
        bool raised = false;
        try {
            Server.Close(raiseMode);
        } catch (const ENError& e) {
            raised = true;
            EXPECT_EQ(e.Msg(), QStringLiteral("Сессия не найдена"));
        }
        Conn->SetDisconnectFailure(false);
        EXPECT_EQ(raised, raiseMode);
        EXPECT_FALSE(Server.Active());
        EXPECT_EQ(Conn->Calls().last(), QStringLiteral("Disconnect"));
        EXPECT_EQ(Server.InteractiveLockCount(), 0);
        // One log line per Close, in both modes, holding the whole server error text.
        ASSERT_EQ(log.Lines().size(), 1);
        EXPECT_EQ(log.Lines()[0],
                  QStringLiteral("NServer logout error: <ERROR code=\"4\"><MESSAGE><![CDATA["
                                 "Сессия не найдена]]></MESSAGE></ERROR>"));
    }
}

TEST_F(ServerFixture, DoneClosesWithoutRaisingAndReleasesTheBackEnd)
{
    OpenSession();
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("!server gone"));
    BootLogCapture log;
    // Done closes without raising, so the back-end failure only shows as a single log line, and
    // then the back-end is released.
    EXPECT_NO_THROW(Server.Done());
    EXPECT_FALSE(Server.Initialized());
    EXPECT_FALSE(Server.Active());
    EXPECT_EQ(log.Lines().size(), 1);
}

TEST_F(ServerFixture, OpenNoBodyOpensANobodySessionUnlessOneIsOpen)
{
    const struct
    {
        const char* Name;
        const char* OpenAs; // null: no session
        bool LogsIn;
        bool LogsOut;
    } cases[] = {
        {"NoSession", nullptr, true, false},
        {"NobodyInCapitals", "NOBODY", false, false},
        {"AnotherUser", "alice", true, true},
    };
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("<S/>"));
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Closing first makes each case start without a session; for the first case there is
        // nothing to close.
        Server.Close(false);
        if (c.OpenAs)
            OpenSession(QString::fromUtf8(c.OpenAs), 7);
        const qsizetype before = Conn->Calls().size();
        // Scripted after OpenSession, so that the nobody login answers with session 8 whatever
        // that opening scripted.
        Conn->Answer(QStringLiteral("login"), QStringLiteral("<S SESSION_ID=\"8\"/>"));
        Server.OpenNoBody();
        const QStringList calls = Conn->Calls().mid(before);
        EXPECT_EQ(calls.contains(QStringLiteral("ProcessJob logout")), c.LogsOut);
        EXPECT_EQ(calls.contains(QStringLiteral("ProcessJob login")), c.LogsIn);
        EXPECT_TRUE(Server.Active());
        if (c.LogsIn) {
            const TXMLNode login = Conn->Tasks().last();
            EXPECT_EQ(Attr(login, "LOGIN"), QStringLiteral("nobody"));
            // The nobody login sends the same digest as the empty password in the code-page test,
            // budget 0 and today's date with no time.
            EXPECT_EQ(Attr(login, "PASSWORD"),
                      QStringLiteral("ver3:D41D8CD98F00B204E9800998ECF8427E"));
            EXPECT_EQ(Attr(login, "BUDGET_ID"), QStringLiteral("0"));
            EXPECT_EQ(Attr(login, "CURDATE"),
                      QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
            EXPECT_EQ(Server.UserName(), QStringLiteral("nobody"));
            EXPECT_EQ(Server.SessionID(), 8);
        }
    }
}

TEST_F(ServerFixture, JobStatusIsDecodedFromTextOrArray)
{
    const struct
    {
        const char* Name;
        QVariant Value;
        TNServerJobStatus Expected;
    } cases[] = {
        {"Text",
         QStringLiteral("<JOB><status global_work_amount=\"10\" global_completion_status=\"4\" "
                        "global_task_name=\"Загрузка\" local_work_amount=\"3\" "
                        "local_completion_status=\"1\" local_task_name=\"файл\"/></JOB>"),
         {10, 4, QStringLiteral("Загрузка"), 3, 1, QStringLiteral("файл")}},
        {"TextMissingValues",
         QStringLiteral("<JOB><status global_work_amount=\"2\"/></JOB>"),
         {2, 0, QString(), 0, 0, QString()}},
        {"Array",
         QVariantList{7, 7, QStringLiteral("Готово"), 0, 0, QString()},
         {7, 7, QStringLiteral("Готово"), 0, 0, QString()}},
        {"ArrayText",
         QStringLiteral("5;2;Шаг\\;1;1;0;файл"),
         {5, 2, QStringLiteral("Шаг;1"), 1, 0, QStringLiteral("файл")}},
        {"ArrayTextEmptyLast",
         QStringLiteral("7;7;Готово;0;0;"),
         {7, 7, QStringLiteral("Готово"), 0, 0, QString()}},
        {"ArrayOfTexts",
         QVariantList{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("a"),
                      QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("b")},
         {5, 2, QStringLiteral("a"), 1, 0, QStringLiteral("b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The status is prefilled with 99 and old, so every field has to be written, and missing
        // values come out as 0 or empty.
        Conn->QueueStatus(c.Value);
        TNServerJobStatus status{99, 99, QStringLiteral("old"), 99, 99, QStringLiteral("old")};
        Server.GetJobStatus(3, status);
        EXPECT_EQ(status, c.Expected);
    }
}

TEST_F(ServerFixture, MalformedJobStatusesFailWithTheirMessages)
{
    const struct
    {
        const char* Name;
        QVariant Value;
        QString Message;
    } cases[] = {
        {"NoStatusChild", QStringLiteral("<JOB><state/></JOB>"),
         QStringLiteral("XML format error: child node with name \"status\" not found")},
        {"NotANumber", QStringLiteral("<JOB><status global_work_amount=\"many\"/></JOB>"),
         QStringLiteral("'many' is not a valid integer value")},
        {"ArrayNotANumber", QVariantList{QStringLiteral("x"), 1, QString(), 0, 0, QString()},
         QStringLiteral("'x' is not a valid integer value")},
        // Array text only when it decodes to the six cells; anything else is read as XML.
        {"NeitherXmlNorArrayText", QStringLiteral("busy"),
         QStringLiteral("XML format error: root not found!\r\rbusy")},
        {"FiveCells", QStringLiteral("1;2;3;4;5"),
         QStringLiteral("XML format error: root not found!\r\r1;2;3;4;5")},
        {"SevenCells", QStringLiteral("1;2;3;4;5;6;7"),
         QStringLiteral("XML format error: root not found!\r\r1;2;3;4;5;6;7")},
        {"ShortArray", QVariantList{1, 2},
         QStringLiteral("Job status holds 2 values instead of 6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Conn->QueueStatus(c.Value);
        TNServerJobStatus status;
        EXPECT_EQ(MessageOf([&] { Server.GetJobStatus(3, status); }), c.Message);
    }
}

TEST_F(ServerFixture, DesignModeUsesTheDesignPasswordSetting)
{
    // Without the environment setting a built-in default password is used; both cases log in as
    // root with budget 0 and log nothing.
    const struct
    {
        const char* Name;
        const char* Password; // null: the setting is not set
        const char* Digest;
    } cases[] = {
        {"Default", nullptr, "ver3:39EFD76F86DA5AF7963A323354BF1617"},
        {"FromTheEnvironment", "secret", "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69"},
    };
    Conn->Answer(QStringLiteral("check_sessions_count"), QStringLiteral("<S/>"));
    Conn->Answer(QStringLiteral("login"), QStringLiteral("<S SESSION_ID=\"2\"/>"));
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("<S/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The guard puts the environment back when each case ends.
        EnvironmentGuard env;
        if (c.Password)
            env.Set("UPDATER_DESIGN_PASSWORD", QString::fromUtf8(c.Password));
        else
            env.Unset("UPDATER_DESIGN_PASSWORD");
        BootLogCapture log;
        Server.OpenForDesign();
        const TXMLNode login = Conn->Tasks().last();
        EXPECT_EQ(Attr(login, "LOGIN"), QStringLiteral("root"));
        EXPECT_EQ(Attr(login, "PASSWORD"), QString::fromUtf8(c.Digest));
        EXPECT_EQ(Attr(login, "BUDGET_ID"), QStringLiteral("0"));
        EXPECT_TRUE(Server.Active());
        EXPECT_TRUE(log.Lines().isEmpty());
    }
}

TEST(NServerTest, InitForDesignReadsTheDesignFolderOrFallsBackToCorba)
{
    TempFolder folder;
    EnvironmentGuard env;
    env.Set("UPDATER_DESIGN_FOLDER", folder.Path());
    TNServer server;
    // Without a settings file in the folder the design settings name the CORBA server on this
    // machine's port 2001.
    server.InitForDesign();
    EXPECT_EQ(server.ConnectionMode(), QStringLiteral("CORBA"));

    folder.WriteFile(QStringLiteral("Vyr2Clnt.ini"),
                     "[SERVER]\nServerMode=HTTP\nInteractive=TRUE\n[HTTP]\n"
                     "URL=http://127.0.0.1:9/\n");
    // Once the folder holds a settings file, a second call reads its mode and its Interactive
    // flag.
    server.InitForDesign();
    EXPECT_EQ(server.ConnectionMode(), QStringLiteral("HTTP"));
    EXPECT_TRUE(server.Interactive());
}

TEST(NServerTest, SetGlobalServerSwapsTheGlobalSessionAndNullRestoresTheDefault)
{
    TNServer* const defaultServer = GlobalServer();
    ASSERT_NE(defaultServer, nullptr);
    TNServer other;
    // SetGlobalServer returns the session it replaces, and a null argument brings back the default
    // one.
    EXPECT_EQ(SetGlobalServer(&other), defaultServer);
    EXPECT_EQ(GlobalServer(), &other);
    EXPECT_EQ(SetGlobalServer(nullptr), &other);
    EXPECT_EQ(GlobalServer(), defaultServer);
}

TEST(NServerTest, InteractiveLockIsTakenOnlyWhenFree)
{
    TNServer server;
    // The assertions fit a count: Acquire succeeds only at zero and takes it to one; Enable then
    // Disable leave it at one, so Acquire still fails, and a further Enable frees it.
    EXPECT_TRUE(server.AcquireInteractive());
    EXPECT_FALSE(server.AcquireInteractive());
    EXPECT_EQ(server.InteractiveLockCount(), 1);
    server.EnableInteractive();
    server.DisableInteractive();
    EXPECT_FALSE(server.AcquireInteractive());
    server.EnableInteractive();
    EXPECT_TRUE(server.AcquireInteractive());
}
