/*
 * Checks that the User* dialog calls and OpenStatusForm forward their arguments to the callbacks
 * installed by SetDialogHooks and return those callbacks' answers. With an empty TDialogHooks,
 * nothing is shown: each dialog text goes to the boot log, and each call returns the answer its
 * dialog gives when escaped. The hooks cannot capture state, so they record through the global
 * Calls pointer. That pointer is set only for the duration of the first test.
 */
#include "runtime/DialogHooks.h"

#include "support/BootLogCapture.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// What the hooks of one test were called with.
struct TCalls
{
    QStringList Seen;
};
// The hook lambdas capture nothing, so they reach the running test's record only through this
// pointer; it is null outside that test.
TCalls* Calls = nullptr;

void Record(const QString& AEntry)
{
    Calls->Seen << AEntry;
}

TDialogHooks RecordingHooks()
{
    TDialogHooks hooks;
    // Answers 0, which differs from the IDOK that the unhooked path returns, so the test can tell
    // that the hook's answer came back.
    hooks.MessageBox = [](const QString& AText, unsigned AFlags) {
        Record(QStringLiteral("box %1 %2").arg(AText).arg(AFlags));
        return 0;
    };
    hooks.Confirm = [](const QString& AMsg) {
        Record(QStringLiteral("confirm ") + AMsg);
        return true;
    };
    hooks.Warning = [](const QString& AMsg) { Record(QStringLiteral("warning ") + AMsg); };
    hooks.Information = [](const QString& AMsg) { Record(QStringLiteral("information ") + AMsg); };
    hooks.ServerError = [](const QString& AData, const QString& AMessage, const QString& AExInfo,
                           bool ACanIgnore, bool ACanIgnoreAll) {
        // The three strings fill %1 to %3, and the two flags print as 1 and 0, giving for example
        // "error <e/>|m|x|1|0".
        Record(QStringLiteral("error %1|%2|%3|%4|%5")
                   .arg(AData, AMessage, AExInfo)
                   .arg(ACanIgnore)
                   .arg(ACanIgnoreAll));
        // mrYesToAll differs from the mrCancel that the unhooked path returns.
        return mrYesToAll;
    };
    hooks.StatusForm = [](int AFlags) -> std::shared_ptr<IStatusForm> {
        Record(QStringLiteral("status %1").arg(AFlags));
        return nullptr;
    };
    return hooks;
}

} // namespace

TEST(DialogHooksTest, EachCallReachesItsHookWithItsArgumentsAndAnswer)
{
    TCalls calls;
    Calls = &calls;
    SetDialogHooks(RecordingHooks());
    // Puts back empty hooks and clears Calls on any exit from the test body, so no later code
    // reaches a dangling pointer.
    const auto restore = qScopeGuard([] {
        SetDialogHooks(TDialogHooks{});
        Calls = nullptr;
    });
    BootLogCapture log;

    EXPECT_EQ(UserMessageBox(QStringLiteral("Сбой"), MB_ICONERROR), 0);
    EXPECT_TRUE(UserConfirm(QStringLiteral("Продолжить?")));
    UserWarning(QStringLiteral("Осторожно"));
    UserInformation(QStringLiteral("Готово"));
    EXPECT_EQ(UserServerError(QStringLiteral("<e/>"), QStringLiteral("m"), QStringLiteral("x"),
                              true, false),
              mrYesToAll);
    EXPECT_EQ(OpenStatusForm(3), nullptr);

    EXPECT_EQ(calls.Seen, QStringList({"box Сбой 16", "confirm Продолжить?", "warning Осторожно",
                                       "information Готово", "error <e/>|m|x|1|0", "status 3"}));
    // While hooks are installed, none of these calls writes to the boot log.
    EXPECT_EQ(log.Lines(), QStringList());
}

TEST(DialogHooksTest, WithoutHooksNothingIsShownTheTextIsLoggedAndEscapesAnswerComesBack)
{
    SetDialogHooks(TDialogHooks{});
    BootLogCapture log;

    // The fallbacks are IDOK, false, mrCancel and a null form: the answers each dialog gives when
    // dismissed.
    EXPECT_EQ(UserMessageBox(QStringLiteral("Сбой"), MB_ICONERROR), IDOK);
    EXPECT_FALSE(UserConfirm(QStringLiteral("Продолжить?")));
    UserWarning(QStringLiteral("Осторожно"));
    UserInformation(QStringLiteral("Готово"));
    EXPECT_EQ(UserServerError(QStringLiteral("<e/>"), QStringLiteral("Ошибка сервера"),
                              QStringLiteral("x"), true, true),
              mrCancel);
    EXPECT_EQ(OpenStatusForm(3), nullptr);

    // One line per text in call order. The server error logs its message, not its data, and
    // OpenStatusForm logs nothing.
    EXPECT_EQ(log.Lines(), QStringList({"No dialog set, box not shown: Сбой",
                                        "No dialog set, box not shown: Продолжить?",
                                        "No dialog set, box not shown: Осторожно",
                                        "No dialog set, box not shown: Готово",
                                        "No dialog set, box not shown: Ошибка сервера"}));
}
