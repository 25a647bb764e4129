/*
 * Tests the exception classes' names and messages as written to the log. A foreign
 * std::runtime_error is reported under the general class name with its own text. OleCheck, Abort
 * and the OS-error raisers are checked for the class and fields they throw.
 */
#include "common/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

TEST(ExceptionsTest, ClassNamesAndMessagesForTheLog)
{
    const Exception general(QStringLiteral("Файл не найден"));
    EXPECT_EQ(ExceptionClassName(general), QStringLiteral("Exception"));
    EXPECT_EQ(ExceptionMessage(general), QStringLiteral("Файл не найден"));
    EXPECT_STREQ(general.what(), "Файл не найден");

    const EAbort abort;
    EXPECT_EQ(ExceptionClassName(abort), QStringLiteral("EAbort"));
    EXPECT_EQ(abort.Message(), QStringLiteral("Operation aborted"));

    const std::runtime_error foreign("boom");
    EXPECT_EQ(ExceptionClassName(foreign), QStringLiteral("Exception"));
    EXPECT_EQ(ExceptionMessage(foreign), QStringLiteral("boom"));
}

TEST(ExceptionsTest, OleCheckRaisesOnlyForFailures)
{
    // S_FALSE counts as success, so only failing codes such as E_ABORT raise. The message shows
    // the code as eight hex digits.
    EXPECT_NO_THROW(OleCheck(S_OK));
    EXPECT_NO_THROW(OleCheck(S_FALSE));
    try {
        OleCheck(E_ABORT);
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_ABORT);
        EXPECT_EQ(e.Message(), QStringLiteral("OLE error 80004004"));
        EXPECT_EQ(e.ClassName(), QStringLiteral("EOleSysError"));
    }
}

TEST(ExceptionsTest, AbortIsCaughtAsTheGeneralException)
{
    // EAbort must be catchable both as itself and as the general Exception.
    EXPECT_THROW(Abort(), Exception);
    EXPECT_THROW(Abort(), EAbort);
}

TEST(ExceptionsTest, OSErrorCarriesTheSystemErrorNumberAndText)
{
    try {
        // errno is set just before the call because RaiseLastOSError takes its code from it. The
        // message pairs that number with strerror's text.
        errno = ENOENT;
        RaiseLastOSError();
        FAIL() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_EQ(e.Message(), QStringLiteral("System Error. Code: %1. %2")
                                   .arg(ENOENT)
                                   .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
        EXPECT_EQ(ExceptionClassName(e), QStringLiteral("EOSError"));
    }
    EXPECT_THROW(RaiseOSError(EACCES), Exception);
}
