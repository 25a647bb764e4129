#pragma once

// Sets or clears environment variables for one test and puts the old values back afterwards.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

class EnvironmentGuard
{
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard()
    {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
    }

    void Set(const char* AName, const QString& AValue)
    {
        Save(AName);
        qputenv(AName, AValue.toUtf8());
    }
    void Unset(const char* AName)
    {
        Save(AName);
        qunsetenv(AName);
    }

private:
    void Save(const char* AName)
    {
        // A null QByteArray marks a variable that was not set at all.
        FSaved.emplace_back(QByteArray(AName),
                            qEnvironmentVariableIsSet(AName) ? qgetenv(AName) : QByteArray());
    }

    std::vector<std::pair<QByteArray, QByteArray>> FSaved;
};
