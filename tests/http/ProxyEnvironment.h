#pragma once

// Saves the proxy variables of the environment, clears them for a test and puts them back after,
// so that tests neither see the machine's proxy nor leave theirs behind.

#include <QByteArray>
#include <array>
#include <utility>

class ProxyEnvironment
{
public:
    static constexpr std::array<const char*, 4> Names = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                         "HTTP_PROXY"};

    ProxyEnvironment()
    {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            FSaved[i] = {qEnvironmentVariableIsSet(Names[i]), qgetenv(Names[i])};
            qunsetenv(Names[i]);
        }
    }
    ~ProxyEnvironment()
    {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (FSaved[i].first)
                qputenv(Names[i], FSaved[i].second);
            else
                qunsetenv(Names[i]);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::array<std::pair<bool, QByteArray>, 4> FSaved;
};
