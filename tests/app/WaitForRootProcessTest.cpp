/*
 * Tests the wait for the client process named by /ROOTPROCESS. The fixture's wait hook replaces
 * every wait: it records the requested timeout and a snapshot of the single progress window, then
 * hands the real waiter to a per-test lambda. That lambda either waits on a real process, times
 * out at once, or reports a failure. Checks cover how many waits ran, what the window showed at
 * each, where the bar ended, that the window is freed on every path, and the error messages.
 */
#include "RunControlFixture.h"

#include "common/Exceptions.h"

#include "support/ExceptionMessage.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>

namespace {

const QString Waiting = QStringLiteral("Ожидание завершения клиента");
const QString NotEnded = QStringLiteral("Не дождались завершения родительского процесса");

// What the waiting window showed at one wait.
struct TWindowState
{
    bool Visible = false;
    QString Caption;
    QString Status;
    int Position = -1;
    int Maximum = -1;

    // The defaulted equality lets EXPECT_EQ compare whole vectors of snapshots against Shown()
    // values.
    friend bool operator==(const TWindowState&, const TWindowState&) = default;
};

class WaitForRootProcessTest : public RunControlFixture
{
protected:
    // A test that fails before the client ends would otherwise leave the sleep running;
    // waitForFinished reaps it after the kill.
    ~WaitForRootProcessTest() override
    {
        if (Root.state() != QProcess::NotRunning) {
            Root.kill();
            Root.waitForFinished();
        }
    }

    // A real client process that runs until the test ends it.
    void StartRoot()
    {
        // Ten minutes outlasts any test, so the client ends only when a test kills it.
        Root.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        ASSERT_TRUE(Root.waitForStarted());
        ParseCommandLine({QStringLiteral("/UPDATEMODE"),
                          QStringLiteral("/ROOTPROCESS:") + QString::number(Root.processId())});
    }

    // Each wait records the window, then does what AWait says (by its number, from 1).
    void WaitWith(std::function<TProcessWaitResult(TProcessWaiter&, int)> AWait)
    {
        SetRootProcessWaitProc([this, AWait](TProcessWaiter& AWaiter, int AMilliseconds) {
            RootWaits.push_back(AMilliseconds);
            const QList<TProgForm*> windows = ProgressWindows();
            EXPECT_EQ(windows.size(), 1);
            if (!windows.isEmpty()) {
                TProgForm* form = windows.first();
                // The snapshot is taken before the wait, so the bar shows the steps already done:
                // wait n sees position n-1.
                States.push_back({form->isVisible(), form->windowTitle(),
                                  form->StatusLabel()->text(), form->ProgressBar()->value(),
                                  form->ProgressBar()->maximum()});
                // The window is connected once, at the first wait, so LastPosition also catches
                // the step after the final wait, which no snapshot sees.
                if (States.size() == 1)
                    QObject::connect(form->ProgressBar(), &QProgressBar::valueChanged,
                                     [this](int AValue) { LastPosition = AValue; });
            }
            // Waits are numbered from 1, counting this one, so the lambda can act differently at a
            // given wait.
            return AWait(AWaiter, static_cast<int>(RootWaits.size()));
        });
    }

    static TWindowState Shown(int APosition)
    {
        // The bar's maximum of 100 matches the limit of a hundred waits checked below.
        return {true, QStringLiteral("Обновление файлов программы"), Waiting, APosition, 100};
    }

    QProcess Root;
    std::vector<TWindowState> States;
    int LastPosition = -1;
};

TEST_F(WaitForRootProcessTest, NoProcessToWaitForShowsNoWindow)
{
    const struct
    {
        const char* Case;
        QStringList Switches;
    } cases[] = {
        {"no switch", {QStringLiteral("/UPDATEMODE")}},
        {"process id 0", {QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:0")}},
        {"the switch in lower case", {QStringLiteral("/rootprocess:0")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        ParseCommandLine(row.Switches);
        // With no process id, or id 0, the hook is never called and no window is created.
        WaitForRootProcess();
        EXPECT_TRUE(RootWaits.empty());
        EXPECT_TRUE(ProgressWindows().isEmpty());
    }
}

TEST_F(WaitForRootProcessTest, AProcessThatHasEndedAlreadyIsNotWaitedFor)
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished());
    ParseCommandLine({QStringLiteral("/ROOTPROCESS:") + QString::number(ended.processId())});

    WaitForRootProcess();
    EXPECT_TRUE(RootWaits.empty());
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(WaitForRootProcessTest, AClientThatEndsAtTheThirdWaitLeavesTheBarAtThree)
{
    StartRoot();
    WaitWith([this](TProcessWaiter& AWaiter, int AWait) {
        // Waits 1 and 2 time out at once; the third kills the client and then waits for its end,
        // giving snapshots at 0, 1 and 2 and a bar left at 3.
        if (AWait < 3)
            return AWaiter.Wait(0);
        Root.kill();
        return AWaiter.Wait(30000);
    });

    WaitForRootProcess();
    // Each wait asks for 1000 ms, whatever the hook then does with it.
    EXPECT_EQ(RootWaits, (std::vector<int>{1000, 1000, 1000}));
    EXPECT_EQ(States, (std::vector<TWindowState>{Shown(0), Shown(1), Shown(2)}));
    EXPECT_EQ(LastPosition, 3) << "each wait is followed by one step";
    EXPECT_TRUE(ProgressWindows().isEmpty()) << "the window is freed";
}

TEST_F(WaitForRootProcessTest, AClientEndingOnItsOwnEndsTheWait)
{
    Root.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
    ASSERT_TRUE(Root.waitForStarted());
    ParseCommandLine({QStringLiteral("/ROOTPROCESS:") + QString::number(Root.processId())});
    // Real waits, shorter than a second.
    WaitWith([](TProcessWaiter& AWaiter, int) { return AWaiter.Wait(200); });

    WaitForRootProcess();
    ASSERT_FALSE(States.empty());
    // A 0.3 s client with waits of at most 200 ms ends in a few waits, far below the limit.
    EXPECT_LT(States.size(), 100u);
    EXPECT_EQ(States.front(), Shown(0));
    // One step follows each wait, so the final position equals the number of waits.
    EXPECT_EQ(LastPosition, static_cast<int>(States.size()));
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(WaitForRootProcessTest, AClientStillRunningAfterAHundredWaitsIsAnError)
{
    StartRoot();
    WaitWith([](TProcessWaiter& AWaiter, int) { return AWaiter.Wait(0); });

    // A hundred zero-length waits all time out: the last snapshot shows 99, the bar reaches its
    // maximum of 100, and the client is left running.
    EXPECT_EQ(MessageOf([] { WaitForRootProcess(); }), NotEnded);
    EXPECT_EQ(RootWaits.size(), 100u);
    EXPECT_EQ(States.back(), Shown(99));
    EXPECT_EQ(LastPosition, 100);
    EXPECT_TRUE(ProgressWindows().isEmpty()) << "the window is freed on the error path too";
    EXPECT_EQ(Root.state(), QProcess::Running);
}

TEST_F(WaitForRootProcessTest, AFailedWaitEndsTheWaitWithTheError)
{
    StartRoot();
    // A failed wait ends the loop at the first wait, with the same message as running out of
    // waits.
    WaitWith([](TProcessWaiter&, int) { return TProcessWaitResult::Failed; });

    EXPECT_EQ(MessageOf([] { WaitForRootProcess(); }), NotEnded);
    EXPECT_EQ(RootWaits.size(), 1u);
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(WaitForRootProcessTest, AProcessIdThatIsNoNumberIsAConversionError)
{
    const struct
    {
        const char* Case;
        QString Switch;
        QString Message;
    } cases[] = {
        {"letters", QStringLiteral("/ROOTPROCESS:12ab"),
         QStringLiteral("'12ab' is not a valid integer value")},
        {"bare switch", QStringLiteral("/ROOTPROCESS"),
         QStringLiteral("'' is not a valid integer value")},
        {"beyond 32 bits", QStringLiteral("/ROOTPROCESS:4294967296"),
         QStringLiteral("'4294967296' is not a valid integer value")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        ParseCommandLine({row.Switch});
        EXPECT_EQ(MessageOf<EConvertError>([] { WaitForRootProcess(); }), row.Message);
        EXPECT_TRUE(ProgressWindows().isEmpty());
    }
}

} // namespace
