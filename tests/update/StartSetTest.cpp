/*
 * Checks that an update plan cannot leave the program folder without the files it needs to start.
 * StartFileOf maps a share key or server name to the start file's canonical spelling: case and
 * leading slashes are ignored, and only a file at the folder's root counts. GuardStartSet removes
 * updater entries from a plan and throws for a plan that deletes a start file or replaces it with
 * an empty one. CheckStagedStartFile repeats the emptiness check once a staged file's real size is
 * known. servintf.dll counts as a start file only when the server library is needed.
 */
#include "update/StartSet.h"
#include "common/NError.h"

#include <gtest/gtest.h>

namespace {

// Builds a plan entry with a default size of 10. The reason follows the action, NotInSource for a
// delete and NotPresent otherwise, so rows give only name, action and size.
TPlanItem Item(const QString& AName, TPlanAction AAction, qint64 ASize = 10)
{
    return {AName, AAction, ASize,
            AAction == TPlanAction::Delete ? TPlanReason::NotInSource : TPlanReason::NotPresent};
}

// One StartFileOf case: a key, whether the server library counts, and the canonical name expected,
// where empty means not a start file. For example, "\SERVINTF.DLL" gives "servintf.dll" only when
// the library is needed, while "_SERVINTF.DLL" and "MainController.exe.bak" never match.
struct TNameCase
{
    const char* Key;
    bool ServerLibraryNeeded;
    const char* StartFile;
};

// Share keys and server names alike; only a file in the folder's root is a start file.
const TNameCase NameCases[] = {
    {"updater.exe", false, "updater.exe"},
    {"\\UPDATER.EXE", false, "updater.exe"},
    {"/Updater.Exe", false, "updater.exe"},
    {"MainController.exe", false, "MainController.exe"},
    {"\\\\maincontroller.exe", false, "MainController.exe"},
    {"vyr2clnt.INI", false, "Vyr2Clnt.ini"},
    {"servintf.dll", false, ""},
    {"\\SERVINTF.DLL", true, "servintf.dll"},
    {"plugins\\updater.exe", false, ""},
    {"plugins/MainController.exe", false, ""},
    {"MainController.exe.bak", false, ""},
    {"_SERVINTF.DLL", true, ""},
};

} // namespace

TEST(StartSetTest, NamesOnlyTheStartFilesOfTheFoldersRoot)
{
    for (const TNameCase& row : NameCases) {
        EXPECT_EQ(StartFileOf(QString::fromUtf8(row.Key), row.ServerLibraryNeeded),
                  QString::fromUtf8(row.StartFile))
            << row.Key;
    }
}

TEST(StartSetTest, TheUpdaterLeavesThePlanWhateverItsActionAndTheRestStaysInOrder)
{
    // The updater appears twice, once replaced and once as a deleted server name in another
    // spelling; both entries must go, whatever their action.
    TUpdatePlan plan = {Item("a.dll", TPlanAction::Add), Item("updater.exe", TPlanAction::Replace),
                        Item("MainController.exe", TPlanAction::Replace),
                        Item("\\UPDATER.EXE", TPlanAction::Delete),
                        Item("old.dll", TPlanAction::Delete)};
    GuardStartSet(plan, false);
    const TUpdatePlan expected = {Item("a.dll", TPlanAction::Add),
                                  Item("MainController.exe", TPlanAction::Replace),
                                  Item("old.dll", TPlanAction::Delete)};
    // The comparison covers every field of each item, so the three that remain must keep their
    // order, sizes and reasons.
    EXPECT_EQ(plan, expected);
}

TEST(StartSetTest, PlansThatWouldLeaveTheFolderWithoutAStartFileAreRefused)
{
    struct TCase
    {
        const char* Name;
        TUpdatePlan Plan;
        bool ServerLibraryNeeded;
        const char* Message; // empty: the plan passes
    };
    // A size of -1 stands for a size a server did not report: adding a start file of unknown size
    // passes, but deleting one is still refused. Deleting the updater passes because GuardStartSet
    // takes it out of the plan before checking.
    const TCase cases[] = {
        {"client deleted",
         {Item("a.dll", TPlanAction::Add), Item("MainController.exe", TPlanAction::Delete)},
         false,
         "Обновление отменено: в источнике нет файла MainController.exe"},
        {"settings deleted by the server",
         {Item("\\Vyr2Clnt.ini", TPlanAction::Delete, -1)},
         false,
         "Обновление отменено: в источнике нет файла Vyr2Clnt.ini"},
        {"library deleted with CORBA",
         {Item("\\servintf.dll", TPlanAction::Delete)},
         true,
         "Обновление отменено: в источнике нет файла servintf.dll"},
        {"library deleted over HTTP", {Item("\\servintf.dll", TPlanAction::Delete)}, false, ""},
        {"client replaced by an empty file",
         {Item("MainController.exe", TPlanAction::Replace, 0)},
         false,
         "Обновление отменено: файл MainController.exe в источнике пуст"},
        {"size unknown (a server)",
         {Item("\\MainController.exe", TPlanAction::Add, -1)},
         false,
         ""},
        {"an empty plug-in", {Item("empty.dll", TPlanAction::Add, 0)}, false, ""},
        {"a client in a subfolder deleted",
         {Item("old\\MainController.exe", TPlanAction::Delete)},
         false,
         ""},
        {"the updater deleted (kept instead)",
         {Item("updater.exe", TPlanAction::Delete)},
         false,
         ""},
    };
    for (const TCase& row : cases) {
        // A copy, because GuardStartSet edits the plan it is given.
        TUpdatePlan plan = row.Plan;
        const QString expected = QString::fromUtf8(row.Message);
        try {
            GuardStartSet(plan, row.ServerLibraryNeeded);
            EXPECT_TRUE(expected.isEmpty()) << row.Name << ": passed";
        } catch (const ENError& e) {
            EXPECT_EQ(e.Msg(), expected) << row.Name;
            EXPECT_FALSE(e.Info().isEmpty()) << row.Name << ": no reason given";
            // Each refusal carries the code -1 and a reason in Info, not just the message.
            EXPECT_EQ(e.Code(), -1) << row.Name;
        }
    }
}

TEST(StartSetTest, AnEmptyStartFileIsRefusedOnceItsStagedSizeIsKnown)
{
    // A start file staged at 0 bytes is refused and one of 1 byte passes. servintf.dll is refused
    // when empty only once the server library is needed.
    EXPECT_THROW(CheckStagedStartFile(QStringLiteral("\\MainController.exe"), 0, false), ENError);
    EXPECT_NO_THROW(CheckStagedStartFile(QStringLiteral("\\MainController.exe"), 1, false));
    EXPECT_NO_THROW(CheckStagedStartFile(QStringLiteral("\\empty.dll"), 0, false));
    EXPECT_NO_THROW(CheckStagedStartFile(QStringLiteral("\\servintf.dll"), 0, false));
    EXPECT_THROW(CheckStagedStartFile(QStringLiteral("\\servintf.dll"), 0, true), ENError);
}
