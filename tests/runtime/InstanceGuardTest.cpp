#include "runtime/InstanceGuard.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "runtime/RegistryRoot.h"
#include "support/BootLogCapture.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A private runtime folder (instance mutex files and sockets) and a private registry; the
// process-wide names come back afterwards.
class InstanceGuardTest : public ::testing::Test
{
protected:
    InstanceGuardTest()
    {
        ::chmod(QFile::encodeName(Runtime.Path()).constData(), 0700);
        Environment.Set("XDG_RUNTIME_DIR", Runtime.Path());
        Environment.Set("XDG_CONFIG_HOME", Runtime.PathOf(QStringLiteral("config")));
    }
    ~InstanceGuardTest() override
    {
        DoneInstance();
        ParseCommandLine(FSavedSwitches);
        RegRoot = FSavedRegRoot;
        Prefix = FSavedPrefix;
        RegName = FSavedRegName;
        LogSuffix = FSavedLogSuffix;
    }

    // The start-up's order: the switches, the names they give, then the instance. The client
    // file has no version information, so no registry key is looked at.
    void StartWith(const QStringList& ASwitches)
    {
        ParseCommandLine(ASwitches);
        InitRegistryRoot(Runtime.WriteFile(QStringLiteral("client"), "no version"));
        InitInstance();
    }

    // Starts the platform helper holding the mutex AName; true once it holds it.
    static bool StartHolder(QProcess& AProcess, const QString& AName)
    {
        AProcess.start(QStringLiteral(PLATFORM_HELPER), {QStringLiteral("mutex"), AName});
        if (!AProcess.waitForStarted() || !AProcess.waitForReadyRead(30000))
            return false;
        return QString::fromUtf8(AProcess.readLine()).trimmed() == QLatin1String("held");
    }

    TempFolder Runtime;
    EnvironmentGuard Environment;

private:
    QStringList FSavedSwitches = GetSwitchList();
    QString FSavedRegRoot = RegRoot;
    QString FSavedPrefix = Prefix;
    QString FSavedRegName = RegName;
    QString FSavedLogSuffix = LogSuffix;
};

TEST_F(InstanceGuardTest, InstanceNameJoinsThePrefix)
{
    const struct
    {
        const char* Case;
        QStringList Switches;
        QString Expected;
    } cases[] = {
        {"no prefix", {}, "Dravik Soft Mutex: ClientUpdater_"},
        {"bare prefix", {"/PREFIX"}, "Dravik Soft Mutex: ClientUpdater_"},
        {"prefix", {"/prefix:Test"}, "Dravik Soft Mutex: ClientUpdater_Test"},
        {"backslashes", {"/PREFIX:a\\b"}, "Dravik Soft Mutex: ClientUpdater_a_b"},
        {"registry name not part of it",
         {"/PREFIX:x", "/REGNAME:y"},
         "Dravik Soft Mutex: ClientUpdater_x"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Case);
        StartWith(item.Switches);
        EXPECT_EQ(InstanceName, item.Expected);
    }
    EXPECT_EQ(RegName, QStringLiteral("x_y"));
    StartWith({QStringLiteral("/PREFIX:a\\b")});
    EXPECT_EQ(RegName, QStringLiteral("a\\b")) << "the registry name keeps the backslash";
    DoneInstance();
    EXPECT_EQ(InstanceName, QString());
}

TEST_F(InstanceGuardTest, ProbeSeesTheMutexOfAnotherProcessUnlessToldNotTo)
{
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StartWith({QStringLiteral("/PREFIX:") + prefix});
    EXPECT_FALSE(IsInstanceRunning());

    QProcess holder;
    ASSERT_TRUE(StartHolder(holder, InstanceName));
    EXPECT_TRUE(IsInstanceRunning());

    ParseCommandLine({QStringLiteral("/PREFIX:") + prefix, QStringLiteral("/instance")});
    EXPECT_FALSE(IsInstanceRunning()) << "with /INSTANCE while the mutex is held";
    ParseCommandLine({QStringLiteral("/PREFIX:") + prefix});

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_FALSE(IsInstanceRunning()) << "the holder has ended";
}

// Runs the main loop until ADone() holds; a generous safety stop ends a hang, never a check.
template <class TPredicate>
bool RunUntil(TPredicate ADone)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ADone())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return ADone();
}

// The instance's socket cannot be made (a folder stands in its place): the program goes on
// without instance messages and says so on standard error; the boot log keeps to the events of
// the run.
TEST_F(InstanceGuardTest, AnInstanceSocketThatCannotBeMadeIsNotedOnStandardErrorOnly)
{
    const BootLogCapture log;
    ParseCommandLine({});
    InitRegistryRoot(Runtime.WriteFile(QStringLiteral("client"), "no version"));
    ASSERT_TRUE(QDir().mkpath(InstanceSocketName(MakeInstanceName(Prefix))));
    const QStringList before = log.Lines();

    ::testing::internal::CaptureStderr();
    InitInstance();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Instance message is not available: "), std::string::npos) << errors;
    EXPECT_EQ(log.Lines(), before);
}

TEST_F(InstanceGuardTest, InstanceMessageBringsTheApplicationToTheFront)
{
    StartWith({QStringLiteral("/PREFIX:front")});
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window.isMinimized());

    EXPECT_FALSE(SendInstanceMessage(QStringLiteral("Dravik Soft Mutex: ClientUpdater_none")));
    ASSERT_TRUE(SendInstanceMessage(InstanceName));
    EXPECT_TRUE(RunUntil([&] { return !window.isMinimized(); }));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(InstanceGuardTest, OtherTextOnTheSocketChangesNothing)
{
    StartWith({QStringLiteral("/PREFIX:noise")});
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);

    QLocalSocket socket;
    socket.connectToServer(InstanceSocketName(InstanceName));
    ASSERT_TRUE(socket.waitForConnected(30000));
    socket.write("HELLO\nACTIVATE-NOT\n");
    ASSERT_TRUE(socket.waitForBytesWritten(30000));
    socket.disconnectFromServer();
    // The server has read and dropped the connection once its socket object is gone; a second,
    // valid message then shows that the first one was read and ignored.
    ASSERT_TRUE(SendInstanceMessage(InstanceName));
    EXPECT_TRUE(RunUntil([&] { return !window.isMinimized(); }));
}

TEST_F(InstanceGuardTest, ASocketLeftByAnEndedProcessIsTakenOver)
{
    const QString name = MakeInstanceName(QStringLiteral("stale"));
    const QString socketName = InstanceSocketName(name);
    // A socket file without a listener, as a killed process leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketName);
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketName));

    StartWith({QStringLiteral("/PREFIX:stale")});
    EXPECT_TRUE(SendInstanceMessage(name));
}

} // namespace
