// The pieces of the start-up, in this process: the updater mutex, the private copy of the
// server-interface library, the libraries registered beside the program, the process
// environment and the text of an error that leaves the start-up.

#include "app/LibraryCopy.h"
#include "app/LibraryRegistration.h"
#include "app/StartError.h"
#include "app/StartupEnvironment.h"
#include "app/UpdaterMutex.h"
#include "common/DisplayFormats.h"
#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "platform/NamedMutex.h"
#include "platform/UserTempFolder.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "runtime/InstanceGuard.h"
#include "server/ConnectionSettings.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"
#include "update/UpdaterParams.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Paths of the two sample libraries, given by build macros.
const QString SampleLibraryA = QStringLiteral(SAMPLE_LIBRARY_A);
const QString SampleLibraryB = QStringLiteral(SAMPLE_LIBRARY_B);
// A client program stamped with version 5.12.3.4.
const QString ClientSample = QStringLiteral(CLIENT_SAMPLE);

// The private temporary folder (and so the mutex lock files) inside a test folder.
class PrivateRuntimeTest : public ::testing::Test
{
protected:
    PrivateRuntimeTest()
    {
        // The runtime folder is made owner-only before it is named as XDG_RUNTIME_DIR; the mutex
        // test asserts the user temp folder then lies inside it.
        QFile::setPermissions(FRuntime.Path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FEnvironment.Set("XDG_RUNTIME_DIR", FRuntime.Path());
    }
    // Releasing here keeps a failing test from leaving the mutex held for the next one.
    ~PrivateRuntimeTest() override { ReleaseUpdaterMutex(); }

    TempFolder FRuntime;
    EnvironmentGuard FEnvironment;
};

using UpdaterMutexTest = PrivateRuntimeTest;

TEST_F(UpdaterMutexTest, OneHolderPerUser)
{
    ASSERT_TRUE(UserTempFolder().startsWith(FRuntime.Path()));
    EXPECT_EQ(UpdaterMutexName, QStringLiteral("Dravik Soft Mutex: updater"));
    ASSERT_TRUE(AcquireUpdaterMutex());
    EXPECT_TRUE(IsUpdaterMutexHeld());
    EXPECT_TRUE(TNamedMutex::IsHeld(UpdaterMutexName));
    // Another updater's attempt fails while this one holds it; asking again here is no harm.
    TNamedMutex other(UpdaterMutexName);
    EXPECT_FALSE(other.Create());
    // Acquiring again while already holding it succeeds.
    EXPECT_TRUE(AcquireUpdaterMutex());

    ReleaseUpdaterMutex();
    EXPECT_FALSE(IsUpdaterMutexHeld());
    EXPECT_TRUE(other.Create());
    // Now the other holds it: this one gets nothing and keeps nothing.
    EXPECT_FALSE(AcquireUpdaterMutex());
    EXPECT_FALSE(IsUpdaterMutexHeld());
    other.Release();
    EXPECT_TRUE(AcquireUpdaterMutex());
    ReleaseUpdaterMutex();
    // A second release in a row is harmless.
    ReleaseUpdaterMutex();
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterMutexName));
}

using LibraryCopyTest = PrivateRuntimeTest;

TEST_F(LibraryCopyTest, NoLibraryNoCopy)
{
    const TempFolder program;
    // No library in the program folder gives an empty path and no file in the runtime folder.
    EXPECT_TRUE(MakeServerLibraryCopy(program.Path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FRuntime.PathOf(ServerLibraryCopyName)));
    // Removing with an empty path is accepted.
    RemoveServerLibraryCopy(QString());
}

TEST_F(LibraryCopyTest, CopyGoesToThePrivateFolderAndReplacesAStaleOne)
{
    const TempFolder program;
    const QByteArray content = "library bytes";
    program.WriteFile(ServerLibraryName, content);
    // The stale file is longer than the new content, so the check also proves the copy does not
    // keep the old file's tail.
    FRuntime.WriteFile(ServerLibraryCopyName, "stale copy of a crashed run, longer than the new");
    const QString copy = MakeServerLibraryCopy(program.Path());
    // The copy lives in the runtime folder under the library's name with ".!!!" appended.
    EXPECT_EQ(copy, FRuntime.PathOf(QStringLiteral("servintf.dll.!!!")));
    EXPECT_EQ(FRuntime.ReadFile(ServerLibraryCopyName), content);
    EXPECT_EQ(program.ReadFile(ServerLibraryName), content);
    RemoveServerLibraryCopy(copy);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(program.Exists(ServerLibraryName));
}

TEST_F(LibraryCopyTest, ALinkIsFollowed)
{
    const TempFolder program;
    const QString target = program.WriteFile(QStringLiteral("lib/servintf.so"), "target bytes");
    ASSERT_TRUE(QFile::link(target, program.PathOf(ServerLibraryName)));
    const QString copy = MakeServerLibraryCopy(program.Path());
    ASSERT_FALSE(copy.isEmpty());
    // The copy is a regular file holding the link target's bytes.
    EXPECT_FALSE(QFileInfo(copy).isSymLink());
    EXPECT_EQ(FRuntime.ReadFile(ServerLibraryCopyName), QByteArray("target bytes"));

    // A dangling link is no library.
    RemoveServerLibraryCopy(copy);
    QFile::remove(target);
    // After its target is removed the link dangles, and no copy is made.
    EXPECT_TRUE(MakeServerLibraryCopy(program.Path()).isEmpty());
}

// The library beside the program that a class is registered to.
QString RegisteredLibrary(const QString& AClassName)
{
    QString file;
    // FindClassLibrary fills file and returns whether the class is registered; an unregistered
    // class gives an empty string.
    return FindClassLibrary(GetClassID(AClassName), file) ? file : QString();
}

class RegisterLibrariesTest : public ::testing::Test
{
protected:
    RegisterLibrariesTest() : FSavedIniFileName(IniFileName) {}
    ~RegisterLibrariesTest() override
    {
        IniFileName = FSavedIniFileName;
        // Restoring IniFileName is paired with ResetConnectionParams, as in every change of the
        // settings file.
        ResetConnectionParams();
    }

    void UseSettings(const QByteArray& AContent)
    {
        // A null content points IniFileName at a path with no file, the no-settings case;
        // otherwise the file is written.
        IniFileName = AContent.isNull()
                          ? FProgram.PathOf(QStringLiteral("Vyr2Clnt.ini"))
                          : FProgram.WriteFile(QStringLiteral("Vyr2Clnt.ini"), AContent);
        ResetConnectionParams();
    }
    QString Place(const QString& ASample, const QString& ARelative) const
    {
        const QString path = FProgram.PathOf(ARelative);
        // The item's folder is created first, so nested paths such as "My Libs/b.dll" work.
        FProgram.MakeFolder(QFileInfo(ARelative).path());
        EXPECT_TRUE(QFile::copy(ASample, path)) << path.toStdString();
        return path;
    }

    TempFolder FProgram;
    QString FSavedIniFileName;
};

TEST_F(RegisterLibrariesTest, SplitsLibPathIntoItems)
{
    // Items are split on semicolons and blanks and trimmed; quotes keep ";" and spaces inside one
    // item, and empty items are dropped.
    EXPECT_EQ(LibPathItems(QStringLiteral("  a.dll;b.dll ")),
              (QStringList{QStringLiteral("a.dll"), QStringLiteral("b.dll")}));
    EXPECT_EQ(LibPathItems(QStringLiteral("\"My Libs/x;y.dll\" c.dll;;")),
              (QStringList{QStringLiteral("My Libs/x;y.dll"), QStringLiteral("c.dll")}));
    EXPECT_TRUE(LibPathItems(QStringLiteral("   ")).isEmpty());
}

TEST_F(RegisterLibrariesTest, LibPathItemsAreRegisteredInTheirOrder)
{
    const QString a = Place(SampleLibraryA, QStringLiteral("a.dll"));
    const QString b = Place(SampleLibraryB, QStringLiteral("My Libs/b.dll"));
    Place(SampleLibraryB, QStringLiteral("c.ocx"));
    // Items are registered in order, so a.dll, the last one, holds the class.
    UseSettings("[COMMON]\r\nLibPath= \"My Libs/b.dll\";a.dll \r\n");
    RegisterLibraries(FProgram.Path());
    // Both classes of the sample live in either file: the later item wins.
    EXPECT_EQ(RegisteredLibrary(QStringLiteral("SampleLib.Greeter")), a);

    UseSettings("[COMMON]\r\nLibPath=a.dll;\"My Libs/*.dll\"\r\n");
    RegisterLibraries(FProgram.Path());
    EXPECT_EQ(RegisteredLibrary(QStringLiteral("SampleLib.Greeter")), b);

    // An absolute item is taken as it stands.
    UseSettings("[COMMON]\r\nLibPath=\"" + a.toUtf8() + "\"\r\n");
    // The program folder does not exist; the absolute item is still found.
    RegisterLibraries(QStringLiteral("/nonexistent"));
    EXPECT_EQ(RegisteredLibrary(QStringLiteral("SampleLib.Greeter")), a);
}

TEST_F(RegisterLibrariesTest, WithoutLibPathTheOcxFilesAreRegistered)
{
    struct TCase
    {
        const char* Name;
        QByteArray Settings; // null: no settings file
    };
    const TCase cases[] = {
        {"no settings file", QByteArray()},
        {"no LibPath", "[COMMON]\r\nOther=1\r\n"},
        {"a blank LibPath", "[COMMON]\r\nLibPath=   \r\n"},
    };
    Place(SampleLibraryA, QStringLiteral("a.dll"));
    // The upper-case extension still counts as an .ocx file.
    const QString ocx = Place(SampleLibraryB, QStringLiteral("B.OCX"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Registration is reset to sample A before each case, so the check below sees this case's
        // .ocx registration.
        RegisterTypeLibrary(SampleLibraryA);
        UseSettings(c.Settings);
        RegisterLibraries(FProgram.Path());
        EXPECT_EQ(RegisteredLibrary(QStringLiteral("SampleLib.Greeter")), ocx);
    }
}

TEST_F(RegisterLibrariesTest, AFailingRegistrationStopsTheRest)
{
    const QString a = Place(SampleLibraryA, QStringLiteral("a.dll"));
    FProgram.WriteFile(QStringLiteral("broken.dll"), "not a library");
    Place(SampleLibraryB, QStringLiteral("b.dll"));
    RegisterTypeLibrary(SampleLibraryA);
    UseSettings("[COMMON]\r\nLibPath=broken.dll;b.dll\r\n");
    try {
        // broken.dll comes first: it fails, so b.dll is never registered.
        RegisterLibraries(FProgram.Path());
        FAIL() << "no error";
    } catch (const EOleSysError& E) {
        EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Error loading type library/DLL")))
            << E.Message().toStdString();
    }
    // The class keeps the registration made before the call.
    EXPECT_EQ(RegisteredLibrary(QStringLiteral("SampleLib.Greeter")),
              QFileInfo(SampleLibraryA).absoluteFilePath());
}

// InitProcessEnvironment changes process-wide values: each is put back afterwards.
class ProcessEnvironmentInitTest : public ::testing::Test
{
protected:
    ProcessEnvironmentInitTest()
        : FSwitches(GetSwitchList()), FIniFileName(IniFileName), FRegRoot(RegRoot), FPrefix(Prefix),
          FRegName(RegName), FLogSuffix(LogSuffix), FFormats(DisplayFormats())
    {
        QFile::setPermissions(FRuntime.Path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FEnvironment.Set("XDG_RUNTIME_DIR", FRuntime.Path());
        FEnvironment.Set("XDG_CONFIG_HOME", FConfig.PathOf(QStringLiteral("user")));
    }
    ~ProcessEnvironmentInitTest() override
    {
        // Undoes the init, then restores every global saved by the constructor.
        DoneProcessEnvironment();
        ParseCommandLine(FSwitches);
        IniFileName = FIniFileName;
        RegRoot = FRegRoot;
        Prefix = FPrefix;
        RegName = FRegName;
        LogSuffix = FLogSuffix;
        SetDisplayFormats(FFormats);
        ResetConnectionParams();
    }

    TempFolder FRuntime;
    TempFolder FConfig;
    EnvironmentGuard FEnvironment;
    QStringList FSwitches;
    QString FIniFileName, FRegRoot, FPrefix, FRegName, FLogSuffix;
    TDisplayFormats FFormats;
};

TEST_F(ProcessEnvironmentInitTest, SetsEveryValueInItsOrder)
{
    const QString ini = FConfig.WriteFile(QStringLiteral("cfg/a.ini"), "[COMMON]\r\n");
    ParseCommandLine({QStringLiteral("/INI:") + ini, QStringLiteral("/prefix:A\\B"),
                      QStringLiteral("/REGNAME:R")});
    // Custom formats are set before init so the checks can see them replaced.
    SetDisplayFormats(
        {QStringLiteral("yyyy-MM-dd"), QStringLiteral("h:m"), u'-', u'-', u',', QChar()});
    RegRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\");
    // With the parameters gone, the init must create them itself.
    UpdaterParams.reset();

    InitProcessEnvironment(ClientSample);

    EXPECT_EQ(IniFileName, ini);
    EXPECT_EQ(Prefix, QStringLiteral("A\\B"));
    EXPECT_EQ(RegName, QStringLiteral("A\\B_R"));
    EXPECT_EQ(LogSuffix, QStringLiteral("A\\B"));
    EXPECT_EQ(RegRoot, QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.12_A\\B_R\\"));
    // The backslash of the prefix "A\B" turns into "_" in the instance name.
    EXPECT_EQ(InstanceName, QStringLiteral("Dravik Soft Mutex: ClientUpdater_A_B"));
    // The parameters were made after the registry root was final: they live under it.
    ASSERT_TRUE(UpdaterParams);
    UpdaterParams->Set_UpdateKind(TUpdateKind::ExPathes);
    TUpdaterParams::Init();
    EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::ExPathes);
    RegRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\");
    TUpdaterParams::Init();
    // At the base root Init gives AsServerSays, so ExPathes was kept under the derived root only.
    EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::AsServerSays);
    // Init replaces the custom formats with the fixed ones.
    EXPECT_EQ(DisplayFormats().ShortDateFormat, FixedDisplayFormats().ShortDateFormat);
    EXPECT_EQ(DisplayFormats().DecimalSeparator, QLatin1Char('.'));
    EXPECT_EQ(DisplayFormats().ThousandSeparator, QLatin1Char(' '));

    DoneProcessEnvironment();
    // Done clears the instance name and drops the parameters.
    EXPECT_TRUE(InstanceName.isEmpty());
    EXPECT_FALSE(UpdaterParams);
}

TEST_F(ProcessEnvironmentInitTest, ARegistrationFailureStopsIt)
{
    // The test program is not "updater.exe", so the libraries that LibPath names are
    // registered; a broken one ends the environment step before the registry root is set.
    const QString broken = FConfig.WriteFile(QStringLiteral("broken.dll"), "not a library");
    const QString ini = FConfig.WriteFile(QStringLiteral("Vyr2Clnt.ini"),
                                          "[COMMON]\r\nLibPath=\"" + broken.toUtf8() + "\"\r\n");
    ParseCommandLine({QStringLiteral("/INI:") + ini, QStringLiteral("/PREFIX:P")});
    RegRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\");
    ResetConnectionParams();
    // Registration fails with an OLE error before the registry root changes.
    EXPECT_THROW(InitProcessEnvironment(ClientSample), EOleSysError);
    // The settings file was already chosen when the failure happened.
    EXPECT_EQ(IniFileName, ini);
    EXPECT_EQ(RegRoot, QStringLiteral("\\Software\\Dravik\\ClientUpdater\\"));
    // The instance name is never set.
    EXPECT_TRUE(InstanceName.isEmpty());
}

TEST(StartErrorTest, NamesTheClassAndTheMessage)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Raise;
        QString Text;
    };
    const TCase cases[] = {
        {"ENError",
         [] { throw ENError(QStringLiteral("Не найден файл параметров \"/p/Vyr2Clnt.ini\""), -1); },
         QStringLiteral("ENError: Не найден файл параметров \"/p/Vyr2Clnt.ini\"")},
        {"EOleSysError", [] { throw EOleSysError(QStringLiteral("Error loading"), E_FAIL); },
         QStringLiteral("EOleSysError: Error loading")},
        {"a standard exception", [] { throw std::runtime_error("disk on fire"); },
         QStringLiteral("Exception: disk on fire")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Raise();
        } catch (const std::exception& E) {
            // The text is the exception class's name, then ": " and its message; a standard
            // exception is named "Exception".
            EXPECT_EQ(StartErrorText(E), c.Text);
            // On the offscreen platform no box waits for a person: the call returns.
            EXPECT_EQ(ReportStartError(E), 1);
        }
    }
}

} // namespace
