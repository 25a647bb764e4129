#pragma once

// GoogleTest printers for Qt's value types, so a failed comparison shows readable text. The test
// targets include this header in every source file (compiler option -include), so that every
// translation unit sees the same printers.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <ostream>

inline void PrintTo(const QString& AValue, std::ostream* AStream)
{
    *AStream << '"' << AValue.toStdString() << '"';
}

inline void PrintTo(const QByteArray& AValue, std::ostream* AStream)
{
    *AStream << "QByteArray(" << AValue.size() << " bytes: \""
             << AValue.left(200).toHex(' ').toStdString() << (AValue.size() > 200 ? " ..." : "")
             << "\")";
}

inline void PrintTo(const QStringList& AValue, std::ostream* AStream)
{
    *AStream << '[';
    for (qsizetype i = 0; i < AValue.size(); ++i)
        *AStream << (i ? ", " : "") << '"' << AValue[i].toStdString() << '"';
    *AStream << ']';
}

inline void PrintTo(const QVariant& AValue, std::ostream* AStream)
{
    if (AValue.isNull())
        *AStream << "QVariant(null)";
    else
        *AStream << "QVariant(" << AValue.typeName() << ": \"" << AValue.toString().toStdString()
                 << "\")";
}
