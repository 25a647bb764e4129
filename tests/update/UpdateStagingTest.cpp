// TUpdateStaging on its own: what it records and removes after a failed run, the failure of a
// folder that cannot be created, and targets that stay put once resolved.

#include "update/UpdateStaging.h"

#include "common/NError.h"

#include "support/BootLogCapture.h"
#include "support/FolderSnapshot.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");

class UpdateStagingTest : public ::testing::Test
{
protected:
    TempFolder Client;
    BootLogCapture Log;
    TUpdateStaging Staging{Client.Path()};
};

// Only what the run made goes: its files (a read-only one too) and its folders once empty;
// folders that were there before stay.
TEST_F(UpdateStagingTest, RemoveStagedFilesTakesBackWhatTheRunMade)
{
    Client.WriteFile(QStringLiteral("lib/old.so"), "kept");
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());

    const QString target = Client.PathOf(QStringLiteral("lib/a/b/c.so"));
    Staging.ForceFolderOf(target, QStringLiteral("lib\\a\\b\\c.so"));
    const QString staged = Staging.StagedNameOf(target).Path;
    ASSERT_EQ(staged, Client.PathOf(QStringLiteral("lib/a.~new/b/c.so")));
    Client.WriteFile(QStringLiteral("lib/a.~new/b/c.so"), "new");
    ASSERT_TRUE(QFile::setPermissions(staged, QFileDevice::ReadOwner));
    Staging.AddWrittenFile(staged);
    // Recorded, but never written: its absence is no failure.
    Staging.AddWrittenFile(Client.PathOf(QStringLiteral("lib/a.~new/never")));
    Staging.ForceFolderOf(Client.PathOf(QStringLiteral("share/x.dll")),
                          QStringLiteral("share\\x.dll"));

    Staging.RemoveStagedFiles();
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());

    // The records went with the files: the same names made again by other hands stay.
    Client.MakeFolder(QStringLiteral("share.~new"));
    Client.WriteFile(QStringLiteral("lib/a.~new/b/c.so"), "someone else's");
    Staging.RemoveStagedFiles();
    EXPECT_TRUE(QFileInfo(Client.PathOf(QStringLiteral("share.~new"))).isDir());
    EXPECT_EQ(Client.ReadFile(QStringLiteral("lib/a.~new/b/c.so")), QByteArray("someone else's"));
}

// A new folder is staged whole under its name + ".~new", its inner folders and files under their
// own names in it; a target in a folder that is there is staged beside itself. Where the staged
// name is taken, the new folder is made in place and its files are staged one by one.
TEST_F(UpdateStagingTest, NewFoldersAreStagedWhole)
{
    Client.MakeFolder(QStringLiteral("lib"));
    Client.WriteFile(QStringLiteral("taken.~new"), "not the run's");
    struct TCase
    {
        const char* Key;
        const char* Staged;
        bool OwnChange;
    };
    const TCase cases[] = {
        {"lib/x.so", "lib/x.so.~new", true},
        {"lib/new/y.so", "lib/new.~new/y.so", false},
        {"lib/new/inner/z.so", "lib/new.~new/inner/z.so", false},
        {"top/deep/w.so", "top.~new/deep/w.so", false},
        {"taken/v.so", "taken/v.so.~new", true},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Key);
        const QString target = Client.PathOf(QString::fromLatin1(item.Key));
        Staging.ForceFolderOf(target, QString::fromLatin1(item.Key));
        const TUpdateStaging::TStagedName staged = Staging.StagedNameOf(target);
        EXPECT_EQ(staged.Path, Client.PathOf(QString::fromLatin1(item.Staged)));
        EXPECT_EQ(staged.OwnChange, item.OwnChange);
        EXPECT_TRUE(QFileInfo(QFileInfo(staged.Path).path()).isDir());
    }
    for (const char* absent : {"lib/new", "top", "top.~new/deep.~new"})
        EXPECT_FALSE(QFileInfo::exists(Client.PathOf(QString::fromLatin1(absent)))) << absent;
    EXPECT_EQ(Client.ReadFile(QStringLiteral("taken.~new")), QByteArray("not the run's"));
}

// The update's own names, and the names in a staged folder, are never listed, copied or deleted.
TEST(StagingNameTest, StagedNamesAndStagedFolders)
{
    const std::pair<const char*, bool> cases[] = {
        {"a.so.~new", true},     {"a.so.~DEL", true},      {"~update.~jnl", true},
        {"lib.~new/a.so", true}, {"lib\\X.~NEW\\a", true}, {"lib/a.~new/b/c", true},
        {"lib/a.so", false},     {"lib.~newer/a", false},  {"lib.~del/a", false},
        {"a.~ne", false},        {".~new", true},          {"lib/.~/x", false},
    };
    for (const auto& [key, staging] : cases)
        EXPECT_EQ(IsStagingName(QString::fromLatin1(key)), staging) << key;
}

// A folder the run made and another program wrote into is not the run's to remove.
TEST_F(UpdateStagingTest, AMadeFolderWithForeignContentStays)
{
    Staging.ForceFolderOf(Client.PathOf(QStringLiteral("other/y.so")),
                          QStringLiteral("other\\y.so"));
    Client.WriteFile(QStringLiteral("other.~new/foreign.txt"), "someone else's");
    Staging.RemoveStagedFiles();
    EXPECT_EQ(Client.ReadFile(QStringLiteral("other.~new/foreign.txt")),
              QByteArray("someone else's"));
}

// A file where a folder is to be: the error names the key and the folder, goes to the boot log,
// and the folders made before it are still taken back.
TEST_F(UpdateStagingTest, AFolderThatCannotBeCreatedFailsTheFile)
{
    Client.WriteFile(QStringLiteral("a/b"), "a file, not a folder");
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    Staging.ForceFolderOf(Client.PathOf(QStringLiteral("new/x.so")), QStringLiteral("new\\x.so"));

    const QString key = QStringLiteral("a\\b\\c\\d.so");
    try {
        Staging.ForceFolderOf(Client.PathOf(QStringLiteral("a/b/c/d.so")), key);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), UpdateFailed + key);
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.Info(), QStringLiteral("Cannot create the folder \"%1\"")
                                .arg(Client.PathOf(QStringLiteral("a/b/c"))));
    }
    ASSERT_FALSE(Log.Lines().isEmpty());
    EXPECT_EQ(Log.Lines().last(), UpdateFailed + key);

    Staging.RemoveStagedFiles();
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
}

// A key keeps its first target for the run, in any spelling, also after that file was moved away;
// Clear starts a new run that looks at the disk again.
TEST_F(UpdateStagingTest, TargetsStayPutForTheRun)
{
    Client.WriteFile(QStringLiteral("Lib/Core.SO"), "old");
    const QString target = Client.PathOf(QStringLiteral("Lib/Core.SO"));
    EXPECT_EQ(Staging.TargetOf(QStringLiteral("lib\\core.so")), target);
    ASSERT_TRUE(QFile::rename(target, target + QStringLiteral(".~del")));

    for (const char* key : {"lib\\core.so", "LIB/CORE.SO", "Lib\\Core.SO"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Staging.TargetOf(QString::fromLatin1(key)), target);
    }

    Staging.Clear();
    EXPECT_EQ(Staging.TargetOf(QStringLiteral("lib\\core.so")),
              Client.PathOf(QStringLiteral("Lib/core.so")));
}

} // namespace
