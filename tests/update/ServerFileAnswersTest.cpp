// The bound on the number of "get_file" requests for the bytes they brought: servers that hand
// out smaller parts than asked are served, one that trickles tiny parts is stopped early.

#include "update/ServerFileAnswers.h"

#include "common/NError.h"

#include <gtest/gtest.h>

namespace {

bool RequestsAllowed(qint64 ARequests, qint64 AReceived, int APartSize)
{
    try {
        CheckPartRequests(QStringLiteral("\\a.dll"), ARequests, AReceived, APartSize);
        return true;
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Не удалось обновить файл: \\a.dll"));
        return false;
    }
}

TEST(ServerFileAnswersTest, PartRequestsAreBoundedByTheBytesTheyBrought)
{
    struct TCase
    {
        const char* Name;
        qint64 Requests;
        qint64 Received;
        bool Allowed;
    };
    const TCase cases[] = {
        {"full parts", 1000, qint64(1000) * 100000, true},
        {"parts of an eighth of the size asked, a large file", 80000, qint64(80000) * 12500, true},
        {"parts of a tenth of the size asked, a large file", 80000, qint64(80000) * 10000, false},
        {"the slack of short parts", 64, 64 * 4, true},
        {"tiny parts past the slack", 65, 65 * 4, false},
        {"no bytes at all", 64, 0, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        EXPECT_EQ(RequestsAllowed(test.Requests, test.Received, 100000), test.Allowed);
    }
}

} // namespace
