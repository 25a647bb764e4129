// The CORBA connection (TCorbaIntf) through the stand-in server-interface library, which talks
// IIOP to the reference server's CORBA front-end.

#include "CorbaServer.h"

#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "common/OleTypes.h"
#include "platform/MemIniFile.h"
#include "server/CompressionUtils.h"
#include "server/NServer.h"
#include "server/NServerConnCorba.h"
#include "support/EnvironmentGuard.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The settings are built in memory from text. The file name given here is the one the connection's
// error messages name, as AMissingLocationNamesTheSettingsFile checks.
TMemIniFile IniOf(const QString& AText, const QString& AFileName = QStringLiteral("client.ini"))
{
    TMemIniFile ini;
    ini.SetFileName(AFileName);
    ini.SetStrings(AText);
    return ini;
}

// The calls the stand-in library recorded since the last take.
QStringList TakeRecord(const char* ALibrary = CORBA_SERVINTF)
{
    // RTLD_NOLOAD only finds the library if it is already loaded and never loads it. When the
    // library is absent, the record is a single placeholder line. Closing the handle drops just
    // the reference this dlopen added, so the function pointer stays valid while the earlier load
    // holds the library.
    void* handle = dlopen(QFileInfo(QString::fromUtf8(ALibrary)).absoluteFilePath().toUtf8(),
                          RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return {QStringLiteral("<library not loaded>")};
    using TTake = char* (*)();
    auto take = reinterpret_cast<TTake>(dlsym(handle, "ServIntfStandInTakeRecord"));
    dlclose(handle);
    // The library's text is copied into a QString before CoTaskMemFree releases it. Skipping empty
    // parts makes an empty record an empty list, which is what the checks for "nothing recorded"
    // compare against.
    char* text = take();
    const QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    CoTaskMemFree(text);
    return lines;
}

// Runs AScenario in a process of its own (a fresh class registry) and expects it to raise an
// exception with AExpected as its message.
#define EXPECT_IN_OWN_PROCESS_MESSAGE(AScenario, AExpected)                                        \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            QString message = QStringLiteral("<no exception>");                                    \
            try {                                                                                  \
                AScenario;                                                                         \
            } catch (const Exception& E) {                                                         \
                message = E.Message();                                                             \
            }                                                                                      \
            std::fprintf(stderr, "message: %s\n", qPrintable(message));                            \
            std::_Exit(message == (AExpected) ? 0 : 1);                                            \
        },                                                                                         \
        ::testing::ExitedWithCode(0), "")

class CorbaFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the threadsafe style, a death test re-runs the test binary up to the statement. The
        // child therefore repeats SetUp, starting a server and a class registry of its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The library is found in the design folder, as on a developer's machine.
        Environment.Set("UPDATER_DESIGN_FOLDER", QFileInfo(QStringLiteral(CORBA_SERVINTF)).path());
        // StartCorbaServer returns an empty text on success and otherwise a reason, which the
        // assertion prints.
        const QString error = StartCorbaServer(Server);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // Taking the record here discards whatever the library logged before this test, so each
        // test's record starts empty.
        TakeRecord();
    }

    // AExtra is appended right after the Server line, so its keys land in the same [CORBA]
    // section.
    std::shared_ptr<TCorbaIntf> Connection(const QString& AExtra = {}) const
    {
        const TMemIniFile ini =
            IniOf(QStringLiteral("[CORBA]\nServer=%1\n").arg(CorbaAddress(Server)) + AExtra);
        return std::make_shared<TCorbaIntf>(&ini);
    }

    // Members are destroyed in reverse order, so the server stops before the environment guard
    // goes.
    EnvironmentGuard Environment;
    TRefServerHarness Server;
};

// A small task whose answer contains SESSIONPROVIDER; several tests use it as a cheap proof that
// the engine answers.
const QString CheckTask =
    QStringLiteral("<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"demo\"/>");

} // namespace

// Each entry of the Server list becomes one corbaloc per provider, and the entries are joined with
// ';'. For example, "h1:2001;h2:2001" gives two DataSetProvider locations. A provider's own key
// replaces only that provider's location.
TEST(CorbaSettingsTest, LocationsComeFromTheServerListOrStayAsSet)
{
    const struct
    {
        const char* Settings;
        const char* Session;
        const char* DataSet;
        const char* Engine;
    } cases[] = {
        {"Server=h1:2001", "corbaloc:iiop:1.2@h1:2001/SessionProvider",
         "corbaloc:iiop:1.2@h1:2001/DataSetProvider", "corbaloc:iiop:1.2@h1:2001/TransactEngine"},
        {"Server=h1:2001;h2:2001\nSessionProvider=corbaloc:iiop:1.2@own:1/S",
         "corbaloc:iiop:1.2@own:1/S",
         "corbaloc:iiop:1.2@h1:2001/DataSetProvider;corbaloc:iiop:1.2@h2:2001/DataSetProvider",
         "corbaloc:iiop:1.2@h1:2001/TransactEngine;corbaloc:iiop:1.2@h2:2001/TransactEngine"},
        // Entries are taken as they stand: an empty one and blanks stay.
        {"Server=a:1;; b:2",
         "corbaloc:iiop:1.2@a:1/SessionProvider;corbaloc:iiop:1.2@/"
         "SessionProvider;corbaloc:iiop:1.2@ b:2/SessionProvider",
         "corbaloc:iiop:1.2@a:1/DataSetProvider;corbaloc:iiop:1.2@/DataSetProvider;"
         "corbaloc:iiop:1.2@ b:2/DataSetProvider",
         "corbaloc:iiop:1.2@a:1/TransactEngine;corbaloc:iiop:1.2@/TransactEngine;"
         "corbaloc:iiop:1.2@ b:2/TransactEngine"},
        {"SessionProvider=s\nDataSetProvider=d\nTransactEngine=t", "s", "d", "t"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Settings);
        const TMemIniFile ini =
            IniOf(QStringLiteral("[CORBA]\n") + QString::fromUtf8(test.Settings));
        const TCorbaIntf connection(&ini);
        EXPECT_EQ(connection.SessionProviderLocation(), QString::fromUtf8(test.Session));
        EXPECT_EQ(connection.DataSetProviderLocation(), QString::fromUtf8(test.DataSet));
        EXPECT_EQ(connection.TransactEngineLocation(), QString::fromUtf8(test.Engine));
        QString mode;
        // GetConnectionMode needs a non-const object, hence the const_cast. Every case reports
        // "CORBA".
        const_cast<TCorbaIntf&>(connection).GetConnectionMode(mode);
        EXPECT_EQ(mode, QStringLiteral("CORBA"));
    }
}

TEST(CorbaSettingsTest, AMissingLocationNamesTheSettingsFile)
{
    // Each of the four settings leaves at least one location unknown: no text at all,
    // TransactEngine unset, an empty Server with no Session or DataSet keys, and Server only under
    // [SERVER].
    for (const char* settings :
         {"", "[CORBA]\nSessionProvider=s\nDataSetProvider=d\n",
          "[CORBA]\nServer=\nTransactEngine=t\n", "[SERVER]\nServer=h:1\n"}) {
        SCOPED_TRACE(settings);
        const TMemIniFile ini =
            IniOf(QString::fromUtf8(settings), QStringLiteral("/etc/client/Vyr2Clnt.ini"));
        EXPECT_EQ(MessageOf<Exception>([&] { TCorbaIntf connection(&ini); }),
                  QStringLiteral("В ini-файле '/etc/client/Vyr2Clnt.ini' не найдены параметры "
                                 "соединения к серверу"));
    }
}

TEST(CorbaSettingsTest, SecureChannelSettings)
{
    const struct
    {
        const char* UseSSL;
        bool Expected;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true},
                 {"1", false},   {"", false},    {"yes", false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.UseSSL);
        const TMemIniFile ini = IniOf(QStringLiteral("[CORBA]\nServer=h:1\nUseSSL=%1\n"
                                                     "SSLProvider=Lib.Cert\n")
                                          .arg(QString::fromUtf8(test.UseSSL)));
        const TCorbaIntf connection(&ini);
        EXPECT_EQ(connection.UseSSL(), test.Expected);
        EXPECT_EQ(connection.SSLCertificateProviderName(), QStringLiteral("Lib.Cert"));
    }
    // The constructor that takes three locations reads no settings, so UseSSL is false.
    const TCorbaIntf explicitOne(QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("t"));
    EXPECT_FALSE(explicitOne.UseSSL());
    EXPECT_EQ(explicitOne.TransactEngineLocation(), QStringLiteral("t"));
}

TEST(CorbaLibraryTest, NoLibraryInTheProgramOrDesignFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder empty;
    // With both folders empty, the message names ServIntf.dll.
    EXPECT_IN_OWN_PROCESS_MESSAGE(EnsureServerLibraryClasses(empty.Path(), empty.Path()),
                                  QStringLiteral("Необходимая библиотека \"ServIntf.dll\" не "
                                                 "найдена!"));
}

TEST(CorbaLibraryTest, TheProgramFolderComesBeforeTheDesignFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder empty;
    const QString folder = QFileInfo(QStringLiteral(CORBA_SERVINTF)).absolutePath();
    const QString demoFolder = QFileInfo(QStringLiteral(DEMO_SERVINTF)).absolutePath();
    // A library without classes in the program folder is registered and the design folder's
    // is not looked at: creating the broker then fails as for a class nobody registered.
    EXPECT_IN_OWN_PROCESS_MESSAGE(
        {
            EnsureServerLibraryClasses(demoFolder, folder);
            CreateClassObject(CLSID_ORBProvider);
        },
        QStringLiteral("Класс {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9} не зарегистрирован."));
    // Here the program folder is empty, so the design folder's library should be registered. The
    // scenario throws its own message exactly when TransactEngine's library is that file, so a
    // matching message is the success case.
    EXPECT_IN_OWN_PROCESS_MESSAGE(
        {
            EnsureServerLibraryClasses(empty.Path(), folder);
            QString file;
            if (FindClassLibrary(CLSID_TransactEngine, file) &&
                file == QFileInfo(QStringLiteral(CORBA_SERVINTF)).absoluteFilePath())
                throw Exception(QStringLiteral("registered from the design folder"));
        },
        QStringLiteral("registered from the design folder"));
}

TEST(CorbaLibraryTest, AClassNotRegisteredFailsTheConnect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The only library found is one whose type library lacks the classes.
    EnvironmentGuard environment;
    // The design folder points at the demo library, the only one found, so Connect fails while
    // creating the broker.
    environment.Set("UPDATER_DESIGN_FOLDER", QFileInfo(QStringLiteral(DEMO_SERVINTF)).path());
    EXPECT_IN_OWN_PROCESS_MESSAGE(
        TCorbaIntf(QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("t"))
            .Connect(QStringLiteral("demo"), false),
        QStringLiteral("Класс {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9} не зарегистрирован."));
}

TEST_F(CorbaFixture, TheConnectSequenceWithoutSecureChannel)
{
    const auto connection = Connection();
    // Connect first initialises the ORB, then sets up DataSetProvider, TransactEngine and
    // SessionProvider in that order. For each it sets the location, sets Active to -1, binds, and
    // for the first two sets the retry count to 0.
    connection->Connect(QStringLiteral("demo"), false);
    const QString server = CorbaAddress(Server);
    EXPECT_EQ(
        TakeRecord(),
        (QStringList{
            QStringLiteral("ORBProvider.Initialize(1)"),
            QStringLiteral("DataSetProvider.SetLocation(corbaloc:iiop:1.2@%1/"
                           "DataSetProvider)")
                .arg(server),
            QStringLiteral("DataSetProvider.SetActive(-1)"),
            QStringLiteral("DataSetProvider.Bound(corbaloc:iiop:1.2@%1/DataSetProvider)")
                .arg(server),
            QStringLiteral("DataSetProvider.SetRetryCount(0)"),
            QStringLiteral("TransactEngine.SetLocation(corbaloc:iiop:1.2@%1/"
                           "TransactEngine)")
                .arg(server),
            QStringLiteral("TransactEngine.SetActive(-1)"),
            QStringLiteral("TransactEngine.Bound(corbaloc:iiop:1.2@%1/TransactEngine)").arg(server),
            QStringLiteral("TransactEngine.SetRetryCount(0)"),
            QStringLiteral("SessionProvider.SetLocation(corbaloc:iiop:1.2@%1/"
                           "SessionProvider)")
                .arg(server),
            QStringLiteral("SessionProvider.SetActive(-1)"),
            QStringLiteral("SessionProvider.Bound(corbaloc:iiop:1.2@%1/SessionProvider)")
                .arg(server),
        }));

    // 0x500000007 has 7 as its low 32 bits, so each provider receives 7, in the order Session,
    // Transact, DataSet. PrepareLogout sets the engine's retry count to 0 and every session to 0.
    // Disconnect then destroys the providers in the order DataSet, Transact, Session.
    connection->SetSessionID(Q_INT64_C(0x500000007));
    connection->PrepareLogout();
    connection->Disconnect();
    EXPECT_EQ(TakeRecord(), (QStringList{
                                QStringLiteral("SessionProvider.SetSessionID(7)"),
                                QStringLiteral("TransactEngine.SetSessionID(7)"),
                                QStringLiteral("DataSetProvider.SetSessionID(7)"),
                                QStringLiteral("TransactEngine.SetRetryCount(0)"),
                                QStringLiteral("SessionProvider.SetSessionID(0)"),
                                QStringLiteral("TransactEngine.SetSessionID(0)"),
                                QStringLiteral("DataSetProvider.SetSessionID(0)"),
                                QStringLiteral("DataSetProvider.Destroyed"),
                                QStringLiteral("TransactEngine.Destroyed"),
                                QStringLiteral("SessionProvider.Destroyed"),
                            }));
    // Before Connect and after Disconnect there is nobody to tell.
    connection->SetSessionID(9);
    // Once disconnected, none of these calls records anything.
    connection->PrepareLogout();
    connection->Disconnect();
    EXPECT_EQ(TakeRecord(), QStringList());
}

TEST_F(CorbaFixture, TheSecureChannelIsSetUpOnlyForAPasswordLogin)
{
    const auto connection =
        Connection(QStringLiteral("UseSSL=true\nSSLProvider=servintf.certificateprovider\n"));
    // With UseSSL on and a provider name given, Connect with false asks the certificate provider
    // for alice's key, password, trusted authorities and certificate, and loads them into the
    // secure channel. The filter keeps only ORB, certificate and channel lines.
    connection->Connect(QStringLiteral("alice"), false);
    QStringList record = TakeRecord();
    record = record.filter(QRegularExpression(QStringLiteral("^(Certificate|Secure|ORB)")));
    EXPECT_EQ(record, (QStringList{
                          QStringLiteral("ORBProvider.Initialize(1)"),
                          QStringLiteral("CertificateProvider.GetPrivateKey(alice)"),
                          QStringLiteral("CertificateProvider.GetKeyPassword(alice)"),
                          QStringLiteral("CertificateProvider.GetTrustedAuthorities()"),
                          QStringLiteral("CertificateProvider.GetCertificate(alice)"),
                          QStringLiteral("SecureChannel.SetEnabled(-1)"),
                          QStringLiteral("SecureChannel.SetCertificate(Certificate of alice)"),
                          QStringLiteral("SecureChannel.SetPrivateKey(PrivateKey of alice)"),
                          QStringLiteral("SecureChannel.SetKeyPassword(KeyPassword of alice)"),
                          QStringLiteral("SecureChannel.SetTrustedAuthorities(trusted "
                                         "authorities)"),
                      }));
    // Disconnect, then take the record to empty it, so the next check sees only the second
    // Connect.
    connection->Disconnect();
    TakeRecord();
    // Connect with true touches neither the certificate provider nor the secure channel.
    connection->Connect(QStringLiteral("alice"), true);
    EXPECT_EQ(TakeRecord().filter(QRegularExpression(QStringLiteral("^(Certificate|Secure)"))),
              QStringList());
}

TEST_F(CorbaFixture, TheFirstLocationDownTheSecondAnswers)
{
    // A port nobody listens on: the one of a server that has just stopped.
    int downPort = 0;
    {
        // This harness is destroyed at the closing brace, so its CORBA port is left without a
        // listener.
        TRefServerHarness gone;
        ASSERT_TRUE(StartCorbaServer(gone).isEmpty());
        downPort = gone.CorbaPort();
    }
    const TMemIniFile ini = IniOf(QStringLiteral("[CORBA]\nServer=127.0.0.1:%1;%2\n")
                                      .arg(downPort)
                                      .arg(CorbaAddress(Server)));
    TCorbaIntf connection(&ini);
    // The first location is recorded as unreachable and the engine binds to the second. ProcessJob
    // then proves that the bound location answers.
    connection.Connect(QStringLiteral("demo"), false);
    const QStringList record = TakeRecord();
    EXPECT_TRUE(record.contains(
        QStringLiteral("TransactEngine.Unreachable(corbaloc:iiop:1.2@127.0.0.1:%1/TransactEngine)")
            .arg(downPort)))
        << record.join(u'\n').toStdString();
    EXPECT_TRUE(
        record.contains(QStringLiteral("TransactEngine.Bound(corbaloc:iiop:1.2@%1/TransactEngine)")
                            .arg(CorbaAddress(Server))));
    QString answer;
    connection.ProcessJob(CheckTask, false, answer);
    EXPECT_TRUE(answer.contains(QStringLiteral("SESSIONPROVIDER"))) << answer.toStdString();
}

TEST_F(CorbaFixture, NoLocationAnswersFailsTheConnectWithTheLibrarysResult)
{
    // Nothing is expected on port 1 of the local host. Connect must raise EOleSysError carrying
    // the library's own code unchanged.
    TCorbaIntf connection(QStringLiteral("corbaloc:iiop:1.2@127.0.0.1:1/SessionProvider"),
                          QStringLiteral("corbaloc:iiop:1.2@127.0.0.1:1/DataSetProvider"),
                          QStringLiteral("corbaloc:iiop:1.2@127.0.0.1:1/TransactEngine"));
    try {
        connection.Connect(QStringLiteral("demo"), false);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& E) {
        EXPECT_EQ(quint32(E.ErrorCode()), 0x800706BAu);
    }
    // Disconnect is still called after a failed Connect.
    connection.Disconnect();
}

TEST_F(CorbaFixture, TasksJobsAndMetadataOverIiop)
{
    const auto connection = Connection();
    connection->Connect(QStringLiteral("nobody"), false);

    // A login gives a session; its number travels as its low 32 bits.
    QString answer;
    // The login answer carries SESSION_ID as a decimal number. The assertion below needs it above
    // 0xFFFFFFFF, so the low 32 bits alone differ from the full number.
    connection->ProcessJob(
        QStringLiteral("<SESSIONPROVIDER action=\"login\" LOGIN=\"nobody\" PASSWORD=\"%1\" "
                       "BUDGET_ID=\"0\" CURDATE=\"2024-03-01\"/>")
            .arg(QStringLiteral("ver3:D41D8CD98F00B204E9800998ECF8427E")),
        true, answer);
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("SESSION_ID=\"(\\d+)\"")).match(answer);
    ASSERT_TRUE(id.hasMatch()) << answer.toStdString();
    const qint64 session = id.captured(1).toLongLong();
    ASSERT_GT(session, Q_INT64_C(0xFFFFFFFF)) << "the server hands out 64-bit numbers";

    // Bits above the low 32 never reach the server.
    connection->SetSessionID((session & 0xFFFFFFFF) | (Q_INT64_C(0x7123) << 32));
    QVariant metadata;
    connection->GetMetadata(QStringLiteral("DEMO"), metadata);
    EXPECT_EQ(metadata.toString(),
              QStringLiteral("<METADATA><FIELD name=\"ID\" type=\"integer\"/></METADATA>"));
    EXPECT_TRUE(Server.LogLines().contains(
        QStringLiteral("get_metadata via=corba session=%1 provider=DEMO -> ok").arg(session)))
        << Server.LogLines().join(u'\n').toStdString();

    // A compressed task and a compressed answer.
    const QString longTask =
        QStringLiteral("<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"%1\" "
                       "zip_result=\"1\"/>")
            .arg(QString(20000, u'x'));
    connection->ProcessJob(longTask, true, answer);
    EXPECT_TRUE(answer.startsWith(QStringLiteral("<SESSIONPROVIDER")))
        << answer.left(80).toStdString();

    // StartJob gives a positive job number. The job's status and its fetched answer are then read
    // through the same connection.
    const int job = connection->StartJob(CheckTask);
    EXPECT_GT(job, 0);
    QVariant status;
    connection->GetJobStatus(job, status);
    EXPECT_TRUE(status.toString().contains(QStringLiteral("global_work_amount")))
        << status.toString().toStdString();
    connection->FetchJob(job, answer);
    EXPECT_TRUE(answer.contains(QStringLiteral("SESSIONPROVIDER"))) << answer.toStdString();
    EXPECT_FALSE(connection->CancelJob(job));

    // An unknown job: the server's error form as the answer.
    connection->FetchJob(987654, answer);
    EXPECT_TRUE(answer.contains(QStringLiteral("987654"))) << answer.toStdString();

    // A request the server refuses outright (a task that claims to be compressed and is not)
    // is the library's failing result, as the library gives it.
    try {
        // The "gzipv2" prefix makes the server treat the task as compressed. It rejects the task
        // with HTTP 400, which reaches the caller as E_FAIL.
        connection->ProcessJob(QStringLiteral("gzipv2 not a gzip member"), false, answer);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& E) {
        EXPECT_EQ(E.ErrorCode(), E_FAIL);
    }
    EXPECT_FALSE(Server.LogLines()
                     .filter(QStringLiteral("job_process via=corba"))
                     .filter(QStringLiteral("http 400 Unreadable compressed task"))
                     .isEmpty());
    connection->Disconnect();
}

// A library that returns a job status as an array of six values and metadata as an array of
// three arrays of four arrays: the values pass as the arrays they are, and the session reads them
// as it reads the texts.
TEST_F(CorbaFixture, ArraysTheLibraryReturnsPassAsArrays)
{
    // The server is restarted with a CODES dataset and with array forms for metadata and job
    // status. A TNServer session supplies a real session number for the bare connection.
    Server.Stop();
    const QString error =
        StartCorbaServer(Server,
                         "[dataset CODES]\nfields=CODE:0:10|RATE:4:18:6\n"
                         "header=DAY:1\nheader_values=2026-12-01\nmetadata_form=array\n",
                         "status_form=array\n");
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    TNServer session;
    const TMemIniFile ini = IniOf(QStringLiteral("[SERVER]\nServerMode=CORBA\n[CORBA]\nServer=%1\n")
                                      .arg(CorbaAddress(Server)));
    session.Init(&ini);
    session.Open(QStringLiteral("demo"), QStringLiteral("demo"), 0, 45000.0);
    const auto connection = Connection();
    connection->Connect(QStringLiteral("nobody"), false);
    connection->SetSessionID(session.SessionID());

    const int job = connection->StartJob(CheckTask);
    QVariant raw;
    connection->GetJobStatus(job, raw);
    ASSERT_EQ(raw.typeId(), QMetaType::QVariantList) << raw.toString().toStdString();
    const QVariantList cells = raw.toList();
    ASSERT_EQ(cells.size(), 6);
    // Numbers as integers, names as texts.
    EXPECT_EQ(cells[0].typeId(), QMetaType::Int);
    // The session's parsed status is compared with the raw cells. Cells 0, 1, 2 and 5 hold the
    // global amount, the completion, the global task name and the local task name.
    TNServerJobStatus status;
    session.GetJobStatus(job, status);
    EXPECT_EQ(status.globalWorkAmount, cells[0].toInt());
    EXPECT_EQ(status.globalCompletionStatus, cells[1].toInt());
    EXPECT_EQ(status.globalTaskName, cells[2].toString());
    EXPECT_EQ(status.localTaskName, cells[5].toString());

    connection->GetMetadata(QStringLiteral("CODES"), raw);
    ASSERT_EQ(raw.typeId(), QMetaType::QVariantList) << raw.toString().toStdString();
    const QVariantList lists = raw.toList();
    ASSERT_EQ(lists.size(), 3);
    for (const QVariant& list : lists) {
        ASSERT_EQ(list.typeId(), QMetaType::QVariantList);
        EXPECT_EQ(list.toList().size(), 4);
    }
    // The session reads the same nested arrays into two fields, one header and no params, with
    // RATE's length 18 and scale 6 taken from the dataset settings.
    TNServerMetadata metadata;
    session.GetMetadata(QStringLiteral("CODES"), metadata);
    ASSERT_EQ(metadata.Fields.size(), 2);
    EXPECT_EQ(metadata.Fields[0].Name, QStringLiteral("CODE"));
    EXPECT_EQ(metadata.Fields[1].Name, QStringLiteral("RATE"));
    EXPECT_EQ(metadata.Fields[1].Length, 18);
    EXPECT_EQ(metadata.Fields[1].Scale, 6);
    ASSERT_EQ(metadata.Header.size(), 1);
    EXPECT_EQ(metadata.Header[0].Name, QStringLiteral("DAY"));
    EXPECT_TRUE(metadata.Params.isEmpty());
    connection->Disconnect();
    session.Close(true);
}

TEST_F(CorbaFixture, TheSessionLogsInAndOutOverCorba)
{
    TNServer session;
    const TMemIniFile ini = IniOf(QStringLiteral("[SERVER]\nServerMode=CORBA\n[CORBA]\nServer=%1\n")
                                      .arg(CorbaAddress(Server)));
    session.Init(&ini);
    EXPECT_EQ(session.ConnectionMode(), QStringLiteral("CORBA"));
    session.Open(QStringLiteral("demo"), QStringLiteral("demo"), 0, 45000.0);
    EXPECT_TRUE(session.Active());
    session.Close(true);
    const QStringList log = Server.LogLines();
    const QStringList corba = log.filter(QStringLiteral(" via=corba "));
    // Every server log line carries " via=corba ", so the whole session, login and logout
    // included, went over CORBA.
    EXPECT_EQ(corba.size(), log.size()) << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.filter(QStringLiteral("task=SESSIONPROVIDER.login")).isEmpty());
    EXPECT_FALSE(log.filter(QStringLiteral("task=SESSIONPROVIDER.logout")).isEmpty());
}

TEST(CorbaLibraryTest, AnEngineWithoutTheExtendedInterface)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The engine library without the extended interface is registered inside the child process
    // only. A failing StartJob would raise a different message, so the run passes only when a call
    // raises the ITransactEngineEx message.
    EXPECT_IN_OWN_PROCESS_MESSAGE(
        {
            TRefServerHarness server;
            StartCorbaServer(server);
            RegisterTypeLibrary(QStringLiteral(CORBA_SERVINTF_NOEX));
            const TMemIniFile ini =
                IniOf(QStringLiteral("[CORBA]\nServer=%1\n").arg(CorbaAddress(server)));
            TCorbaIntf connection(&ini);
            connection.Connect(QStringLiteral("demo"), false);
            // The engine's own calls still work.
            if (connection.StartJob(CheckTask) <= 0)
                throw Exception(QStringLiteral("no job"));
            QString answer;
            connection.ProcessJob(CheckTask, false, answer);
        },
        QStringLiteral("Ошибка получения интерфейса ITransactEngineEx"));
}
