#include "update/TwoPartRun.h"

#include "common/Exceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// The thread each item ran on (a default id: never ran), and how often it ran.
struct TItemRuns
{
    explicit TItemRuns(qsizetype ACount) : Threads(size_t(ACount)), Runs(size_t(ACount), 0) {}

    TPartWork Recorder()
    {
        return [this](qsizetype ABegin, qsizetype AEnd, const TStopFlag&) {
            for (qsizetype i = ABegin; i < AEnd; ++i) {
                Threads[size_t(i)] = std::this_thread::get_id();
                ++Runs[size_t(i)];
            }
        };
    }

    std::vector<std::thread::id> Threads;
    std::vector<int> Runs;
};

// Waits until AStop is set, at most 20 seconds; whether it was.
bool WaitForStop(const TStopFlag& AStop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AStop && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return AStop;
}

} // namespace

TEST(TwoPartRunTest, TheSecondPartRunsOnAThreadOfItsOwn)
{
    constexpr qsizetype Count = 1000;
    constexpr qsizetype Split = 400;
    TItemRuns runs(Count);
    RunInTwoParts(Split, Count, runs.Recorder());

    const std::thread::id caller = std::this_thread::get_id();
    const std::thread::id second = runs.Threads[Split];
    EXPECT_NE(second, caller);
    for (qsizetype i = 0; i < Count; ++i) {
        ASSERT_EQ(runs.Runs[size_t(i)], 1) << i;
        EXPECT_EQ(runs.Threads[size_t(i)], i < Split ? caller : second) << i;
    }
}

TEST(TwoPartRunTest, ASplitAtEitherEndRunsEverythingOnTheCaller)
{
    constexpr qsizetype Count = 10;
    for (const qsizetype split : {qsizetype(-1), qsizetype(0), Count, Count + 5}) {
        SCOPED_TRACE(split);
        TItemRuns runs(Count);
        RunInTwoParts(split, Count, runs.Recorder());
        for (qsizetype i = 0; i < Count; ++i) {
            EXPECT_EQ(runs.Runs[size_t(i)], 1) << i;
            EXPECT_EQ(runs.Threads[size_t(i)], std::this_thread::get_id()) << i;
        }
    }
}

// A part that fails tells the other, which stops; the failure comes out of RunInTwoParts, the
// calling thread's own when both parts failed.
TEST(TwoPartRunTest, AFailureStopsTheOtherPartAndIsRaised)
{
    struct TCase
    {
        const char* Name;
        bool CallerFails;
        bool SecondFails;
        const char* Raised;
    };
    for (const TCase& test : {TCase{"second part fails", false, true, "second"},
                              TCase{"calling part fails", true, false, "caller"},
                              TCase{"both fail", true, true, "caller"}}) {
        SCOPED_TRACE(test.Name);
        const std::thread::id caller = std::this_thread::get_id();
        bool stopSeen = false;
        try {
            RunInTwoParts(1, 2, [&](qsizetype, qsizetype, const TStopFlag& AStop) {
                const bool onCaller = std::this_thread::get_id() == caller;
                if (onCaller ? test.CallerFails : test.SecondFails)
                    throw Exception(QString::fromLatin1(onCaller ? "caller" : "second"));
                // The part that does not fail works on until it is told to stop.
                stopSeen = WaitForStop(AStop);
            });
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(test.Raised));
        }
        if (!(test.CallerFails && test.SecondFails)) {
            EXPECT_TRUE(stopSeen) << "the other part was not told to stop";
        }
    }
}
