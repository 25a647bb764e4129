#include "ui/HeadlessRun.h"

#include "common/SafeText.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace {

std::atomic<bool> Headless{false};
THeadlessReportSink ReportSink;

} // namespace

void SetHeadlessRun(bool AHeadless) noexcept
{
    Headless = AHeadless;
}

bool IsHeadlessRun() noexcept
{
    return Headless;
}

void SetHeadlessReportSink(THeadlessReportSink ASink)
{
    ReportSink = std::move(ASink);
}

void ReportHeadlessLine(const QString& AText) noexcept
{
    try {
        WriteErrorLine(AText);
        if (ReportSink)
            ReportSink(AText);
    } catch (...) {
        // Telling is all this does; the run goes on either way.
    }
}

bool ReportUnshownBox(const QString& AText) noexcept
{
    if (!Headless)
        return false;
    try {
        ReportHeadlessLine(QStringLiteral("No display, box not shown: ") + AText);
    } catch (...) {
        // The box's default answer is taken whether or not its text could be told.
    }
    return true;
}
