/*
 * Tests UserTempFolder, which returns a folder private to the effective user for temporary files.
 * It returns the XDG_RUNTIME_DIR folder when that path is absolute, exists, belongs to the user
 * and is closed to group and others. Otherwise it returns a folder named after the effective user
 * id under TMPDIR, created with mode 0700, or an existing one reused only if it is a real folder
 * of that user with no group or other access. The fixture points TMPDIR at a temporary folder set
 * to 01777 and keeps a second folder as the runtime folder. Cases that need another owner run only
 * as root.
 */
#include "platform/UserTempFolder.h"
#include "common/Exceptions.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner given to folders that must belong to some user other than the test's own; chown to it
// needs root.
constexpr uid_t NobodyId = 65534;

// Uses lstat, so for a symbolic link it reports the link itself, not its target. The 07777 mask
// keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
mode_t ModeOf(const QString& APath)
{
    struct stat info
    {};
    EXPECT_EQ(::lstat(QFile::encodeName(APath).constData(), &info), 0) << APath.toStdString();
    return info.st_mode & 07777;
}

// A fatal gtest assertion inside a void helper returns only from the helper, so the calling test
// goes on after a failed chmod.
void SetMode(const QString& APath, mode_t AMode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(APath).constData(), AMode), 0);
}

class UserTempFolderTest : public ::testing::Test
{
protected:
    UserTempFolderTest()
    {
        Environment.Set("TMPDIR", Shared.Path());
        // 01777 sets the sticky bit and lets everyone write, matching the usual mode of /tmp.
        SetMode(Shared.Path(), 01777);
    }

    // The fallback path is TMPDIR plus the prefix and the effective user id; for euid 1000 it ends
    // in "-1000".
    QString Fallback() const
    {
        return Shared.Path() + QStringLiteral("/Dravik-") + QString::number(::geteuid());
    }

    TempFolder Runtime;
    TempFolder Shared; // stands for /tmp
    EnvironmentGuard Environment;
};

TEST_F(UserTempFolderTest, PrivateRuntimeFolderIsUsedAsItIs)
{
    SetMode(Runtime.Path(), 0700);
    // The trailing slash is given on purpose: the result is expected without it.
    Environment.Set("XDG_RUNTIME_DIR", Runtime.Path() + QStringLiteral("/"));
    EXPECT_EQ(UserTempFolder(), Runtime.Path());
    // When the runtime folder is usable, the fallback folder is not even created.
    EXPECT_FALSE(QFile::exists(Fallback()));
}

// Each case makes the runtime folder unusable in a different way. Every one must yield the
// fallback folder, created with mode 0700.
TEST_F(UserTempFolderTest, UnusableRuntimeFolderFallsBackToAPrivateFolderUnderTmp)
{
    struct Case
    {
        const char* Name;
        QString Value; // null: the variable is not set
        mode_t Mode;
        bool OtherOwner;
    };
    const Case cases[] = {
        {"not set", QString(), 0700, false},
        {"relative", QStringLiteral("run/user"), 0700, false},
        {"missing", Runtime.PathOf(QStringLiteral("missing")), 0700, false},
        {"open to the group", Runtime.Path(), 0750, false},
        {"open to everyone", Runtime.Path(), 0755, false},
        {"someone else's", Runtime.Path(), 0700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // chown to another user needs root, so that case is skipped for other accounts.
        if (c.OtherOwner && ::geteuid() != 0)
            continue; // only root can give a folder away
        SetMode(Runtime.Path(), c.Mode);
        if (c.OtherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(Runtime.Path()).constData(), NobodyId, NobodyId),
                      0);
        }
        if (c.Value.isNull())
            Environment.Unset("XDG_RUNTIME_DIR");
        else
            Environment.Set("XDG_RUNTIME_DIR", c.Value);

        EXPECT_EQ(UserTempFolder(), Fallback());
        EXPECT_EQ(ModeOf(Fallback()), 0700u);
        if (c.OtherOwner) {
            // Ownership is handed back at the end of the case, so the next cases and the folder's
            // removal run as the test's own user.
            ASSERT_EQ(
                ::chown(QFile::encodeName(Runtime.Path()).constData(), ::geteuid(), ::getegid()),
                0);
        }
    }
    // Leaves the runtime folder private whatever mode the last case that ran had set.
    SetMode(Runtime.Path(), 0700);
}

// An existing fallback folder with mode 0700 is reused. The same folder at 0777 is refused with an
// exception instead of having its mode corrected.
TEST_F(UserTempFolderTest, ExistingFallbackFolderIsUsedOnlyWhenPrivate)
{
    Environment.Unset("XDG_RUNTIME_DIR");
    ASSERT_EQ(::mkdir(QFile::encodeName(Fallback()).constData(), 0700), 0);
    EXPECT_EQ(UserTempFolder(), Fallback());

    SetMode(Fallback(), 0777);
    try {
        UserTempFolder();
        FAIL() << "a folder open to everyone was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The temporary folder \"%1\" cannot be used: "
                                              "other users have access to it")
                                   .arg(Fallback()));
    }
}

// A symbolic link at the fallback path is refused as "not a folder" instead of being followed. A
// real folder owned by someone else is refused as well.
TEST_F(UserTempFolderTest, PlantedLinkOrForeignFolderIsRefused)
{
    Environment.Unset("XDG_RUNTIME_DIR");
    SetMode(Runtime.Path(), 0700);
    ASSERT_EQ(::symlink(QFile::encodeName(Runtime.Path()).constData(),
                        QFile::encodeName(Fallback()).constData()),
              0);
    try {
        UserTempFolder();
        FAIL() << "a link was followed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("The temporary folder \"%1\" cannot be used: it is not a folder")
                      .arg(Fallback()));
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder that belongs to another user";
    // The link is removed first, so mkdir can put a real folder at the same path.
    ASSERT_EQ(::unlink(QFile::encodeName(Fallback()).constData()), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(Fallback()).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(Fallback()).constData(), NobodyId, NobodyId), 0);
    try {
        UserTempFolder();
        FAIL() << "another user's folder was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The temporary folder \"%1\" cannot be used: "
                                              "it belongs to another user")
                                   .arg(Fallback()));
    }
}

} // namespace
