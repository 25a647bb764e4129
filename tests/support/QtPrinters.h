#pragma once

// Readable GoogleTest failure output for Qt value types: include before the assertions that
// compare them.

#include <QByteArray>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& AValue, std::ostream* AStream)
{
    *AStream << '"' << AValue.toStdString() << '"';
}

inline void PrintTo(const QByteArray& AValue, std::ostream* AStream)
{
    *AStream << '"' << AValue.toStdString() << '"';
}
