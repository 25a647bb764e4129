/*
 * Runs a range's work in two parts, the second on a new thread, with one shared stop flag. The
 * join comes before any rethrow, so no thread outlives the call.
 */
#include "update/TwoPartRun.h"

#include <exception>
#include <system_error>
#include <thread>

void RunInTwoParts(qsizetype ASplit, qsizetype ACount, const TPartWork& AWork)
{
    TStopFlag stop{false};
    if (ASplit <= 0 || ASplit >= ACount) {
        AWork(0, ACount, stop);
        return;
    }
    std::exception_ptr otherFailure;
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                AWork(ASplit, ACount, stop);
            } catch (...) {
                otherFailure = std::current_exception();
                stop = true;
            }
        });
    } catch (const std::system_error&) {
        // No thread started, so nothing else touches the range and the whole of it runs here.
        AWork(0, ACount, stop);
        return;
    }
    std::exception_ptr ownFailure;
    try {
        AWork(0, ASplit, stop);
    } catch (...) {
        ownFailure = std::current_exception();
        stop = true;
    }
    other.join();
    if (ownFailure)
        std::rethrow_exception(ownFailure);
    if (otherFailure)
        std::rethrow_exception(otherFailure);
}
