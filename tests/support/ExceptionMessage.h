#pragma once

// The message of the exception that an action raises, for comparing exact error texts.

#include "common/Exceptions.h"

#include <QString>
#include <gtest/gtest.h>

// Runs AAction and returns the Message() of the TException it raises; records a test failure and
// returns "<no exception>" when it raises none. Other exceptions pass through.
template <typename TException = Exception, typename TAction>
QString MessageOf(TAction AAction)
{
    try {
        AAction();
    } catch (const TException& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return QStringLiteral("<no exception>");
}
