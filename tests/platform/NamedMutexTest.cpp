/*
 * Tests for a cross-process named mutex whose lock files live in the folder named by
 * XDG_RUNTIME_DIR. Each test gets a fresh runtime folder and takes the mutex through TNamedMutex
 * objects in this process, or through a helper program that holds the mutex or reports it busy.
 * The tests cover ownership and release, how a name maps to a file, release by the kernel when a
 * holder dies, and refusal of a planted link. The helper's first output line is the handshake, and
 * closing its input makes it let go and exit.
 */
#include "platform/NamedMutex.h"
#include "common/Exceptions.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Every test gets its own runtime folder, so that tests running side by side never share a
// lock file.
class NamedMutexTest : public ::testing::Test
{
protected:
    // Sets the temporary folder to mode 0700, the mode the XDG base directory spec requires of a
    // runtime folder, before pointing XDG_RUNTIME_DIR at it.
    NamedMutexTest()
    {
        ::chmod(QFile::encodeName(Runtime.Path()).constData(), 0700);
        Environment.Set("XDG_RUNTIME_DIR", Runtime.Path());
    }

    // Starts the helper holding ANname and returns its first line of output.
    QString StartHolder(QProcess& AProcess, const QString& AName)
    {
        // EXPECT rather than ASSERT is used here because gtest's ASSERT macros can only appear in
        // functions returning void. The helper prints "held" once it owns the mutex or "busy" when
        // it finds it taken, and it gets up to 30 s to say so.
        AProcess.start(QStringLiteral(PLATFORM_HELPER), {QStringLiteral("mutex"), AName});
        EXPECT_TRUE(AProcess.waitForStarted());
        EXPECT_TRUE(AProcess.waitForReadyRead(30000));
        return QString::fromUtf8(AProcess.readLine()).trimmed();
    }

    // Hidden and system entries are counted too, so a dot file or socket left in the folder would
    // show. Only "." and ".." are left out.
    QStringList FolderEntries() const
    {
        return QDir(Runtime.Path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Members are destroyed in reverse order, so the environment is restored before the temporary
    // folder is removed.
    TempFolder Runtime;
    EnvironmentGuard Environment;
};

// The space and colon in this name exercise the escaping checked at the end of
// EveryNameMapsToItsOwnFileInsideTheFolder.
const QString UpdaterName = QStringLiteral("Dravik Soft Mutex: updater");

TEST_F(NamedMutexTest, CreateTakesTheMutexAndReleaseFreesIt)
{
    TNamedMutex first(UpdaterName);
    TNamedMutex second(UpdaterName);
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterName));

    ASSERT_TRUE(first.Create());
    EXPECT_TRUE(first.IsOwned());
    EXPECT_TRUE(first.Create()) << "taking it again through the same object";
    EXPECT_TRUE(TNamedMutex::IsHeld(UpdaterName));
    // A second object in the same process is refused, so ownership belongs to the object and not
    // to the process.
    EXPECT_FALSE(second.Create());
    EXPECT_FALSE(second.IsOwned());
    EXPECT_TRUE(TNamedMutex::IsHeld(UpdaterName)) << "a failed attempt must not free it";

    // After Release the same name is free, and the object that was refused before can now take it.
    first.Release();
    EXPECT_FALSE(first.IsOwned());
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterName));
    EXPECT_TRUE(second.Create());
}

TEST_F(NamedMutexTest, DestructionReleases)
{
    {
        TNamedMutex mutex(UpdaterName);
        ASSERT_TRUE(mutex.Create());
    }
    // The mutex went out of scope at the closing brace, so only the destructor can have released
    // it.
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterName));
}

TEST_F(NamedMutexTest, ProbingANameNeverCreatedMakesNoFile)
{
    // Probing must not create a lock file as a side effect, so the folder stays empty.
    EXPECT_FALSE(TNamedMutex::IsHeld(QStringLiteral("never created")));
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(NamedMutexTest, NamesDifferingInLetterCaseAreDifferentMutexes)
{
    TNamedMutex upper(QStringLiteral("Instance_A"));
    TNamedMutex lower(QStringLiteral("instance_a"));
    ASSERT_TRUE(upper.Create());
    // Both succeed while the first is still held, which shows the two spellings use different lock
    // files.
    EXPECT_TRUE(lower.Create());
}

TEST_F(NamedMutexTest, AnotherProcessHoldingTheMutexIsSeen)
{
    QProcess holder;
    ASSERT_EQ(StartHolder(holder, UpdaterName), QStringLiteral("held"));

    TNamedMutex mutex(UpdaterName);
    EXPECT_TRUE(TNamedMutex::IsHeld(UpdaterName));
    EXPECT_FALSE(mutex.Create());

    // The mutex still counts as held at this point, so the release below is the helper's own
    // doing.
    holder.closeWriteChannel(); // the helper lets go and ends
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterName));
    EXPECT_TRUE(mutex.Create());
}

TEST_F(NamedMutexTest, TheKernelReleasesTheMutexOfAKilledHolder)
{
    QProcess holder;
    ASSERT_EQ(StartHolder(holder, UpdaterName), QStringLiteral("held"));
    // SIGKILL gives the helper no chance to clean up, so the lock must be freed by the kernel when
    // the process ends, whether or not the file remains.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));

    TNamedMutex mutex(UpdaterName);
    EXPECT_TRUE(mutex.Create());
}

TEST_F(NamedMutexTest, AnotherProcessFindsOurMutexTaken)
{
    TNamedMutex mutex(UpdaterName);
    ASSERT_TRUE(mutex.Create());
    QProcess other;
    // The helper answers "busy" and exits 0 on its own without being asked, because it never got
    // the mutex.
    EXPECT_EQ(StartHolder(other, UpdaterName), QStringLiteral("busy"));
    ASSERT_TRUE(other.waitForFinished(30000));
    EXPECT_EQ(other.exitCode(), 0);
}

TEST_F(NamedMutexTest, EveryNameMapsToItsOwnFileInsideTheFolder)
{
    const QString names[] = {
        UpdaterName,
        QStringLiteral("Dravik Soft Mutex: ClientUpdater_"),
        QStringLiteral("../../escape"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("a/b"),
        QStringLiteral("a%2Fb"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("a\\b"),
        QString(),
        QStringLiteral("Мьютекс экземпляра"),
        QString(300, QLatin1Char('x')),
        QString(300, QLatin1Char('x')) + QLatin1Char('y'),
    };
    QSet<QString> files;
    // Every mutex stays held until the end of the loop, so any two names mapping to one file would
    // make the later Create fail.
    std::vector<std::unique_ptr<TNamedMutex>> held;
    for (const QString& name : names) {
        // Only the first 40 characters go into the trace, which keeps the 300-character names
        // readable.
        SCOPED_TRACE(name.left(40).toStdString());
        const QString path = TNamedMutex::LockFilePath(name);
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), Runtime.Path());
        // No file may start with a dot, which rules out "." and ".." and also keeps lock files
        // from being hidden.
        EXPECT_FALSE(info.fileName().startsWith(QLatin1Char('.')));
        // Most file systems limit a name to 255 bytes. The names of 300 and 301 characters must
        // therefore be shortened, yet still differ from each other.
        EXPECT_LE(QFile::encodeName(info.fileName()).size(), 255);
        files.insert(info.fileName());

        held.push_back(std::make_unique<TNamedMutex>(name));
        EXPECT_TRUE(held.back()->Create()) << "no other name may share its file";
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_EQ(files.size(), static_cast<qsizetype>(std::size(names)));
    // The entry count equals the name count only if no name produced a subfolder or a file outside
    // the folder.
    EXPECT_EQ(FolderEntries().size(), static_cast<qsizetype>(std::size(names)))
        << "every lock file lies directly in the folder";
    // Example of the mapping: a "mutex-" prefix, a ".lock" suffix, and each space written as %20
    // and each colon as %3A. Because of this escaping, "a%2Fb" must map to a different file than
    // "a/b".
    EXPECT_EQ(TNamedMutex::LockFileName(UpdaterName),
              QStringLiteral("mutex-Dravik%20Soft%20Mutex%3A%20updater.lock"));
}

TEST_F(NamedMutexTest, ALinkPlantedAsLockFileIsNotFollowed)
{
    TempFolder elsewhere;
    const QString target = elsewhere.WriteFile(QStringLiteral("victim"), "keep");
    // A symbolic link is put where the lock file would be, pointing at a file in another folder.
    ASSERT_TRUE(QFile::link(target, TNamedMutex::LockFilePath(UpdaterName)));

    TNamedMutex mutex(UpdaterName);
    // Both taking and probing throw, and the link target still holds its original bytes
    // afterwards.
    EXPECT_THROW(mutex.Create(), Exception);
    EXPECT_THROW(TNamedMutex::IsHeld(UpdaterName), Exception);
    EXPECT_EQ(elsewhere.ReadFile(QStringLiteral("victim")), QByteArray("keep"));
}

} // namespace
