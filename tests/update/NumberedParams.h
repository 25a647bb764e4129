#pragma once

// A parameter set of integer parameters named <prefix><n>, every one 0 by default, for the tests
// that write many values, in one process or several.

#include "update/RegParams.h"

#include <QStringList>

class TNumberedParams final : public TParams
{
public:
    TNumberedParams(const QStringList& APrefixes, int ACount) : FPrefixes(APrefixes), FCount(ACount)
    {}

    static QString NameOf(const QString& APrefix, int AIndex)
    {
        return APrefix + QString::number(AIndex);
    }

protected:
    void SetDefaults() override
    {
        for (const QString& prefix : FPrefixes)
            for (int i = 0; i < FCount; ++i)
                SetValue(NameOf(prefix, i), 0);
    }

private:
    QStringList FPrefixes;
    int FCount;
};
