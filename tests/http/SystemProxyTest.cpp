#include "http/SystemProxy.h"
#include "ProxyEnvironment.h"
#include "http/HttpClient.h"
#include "http/HttpLibCurl.h"

#include <gtest/gtest.h>

namespace {

struct ProxyCase
{
    const char* Name;
    const char* Variable; // null: nothing set
    const char* Value;
    bool Found;
    const char* Host;
    const char* Port;
};

const ProxyCase ProxyCases[] = {
    {"NothingSet", nullptr, "", false, "", ""},
    {"HostAndPort", "http_proxy", "proxy.local:3128", true, "proxy.local", "3128"},
    {"HostWithoutPort", "http_proxy", "proxy.local", true, "proxy.local", ""},
    {"BlanksAroundPartsAreTrimmed", "http_proxy", " proxy.local : 3128 ", true, "proxy.local",
     "3128"},
    {"SplitAtFirstColon", "http_proxy", "proxy.local:3128:x", true, "proxy.local", "3128:x"},
    {"EmptyValue", "http_proxy", "", false, "", ""},
    {"BlankValue", "http_proxy", "   ", false, "", ""},
    {"ColonWithoutHost", "http_proxy", ":3128", false, "", ""},
    {"UrlWithPort", "http_proxy", "http://proxy.local:8080/", true, "proxy.local", "8080"},
    {"UrlWithoutPort", "http_proxy", "http://proxy.local", true, "proxy.local", ""},
    {"UrlWithCredentialsIgnoresThem", "http_proxy", "http://user:secret@proxy.local:8080", true,
     "proxy.local", "8080"},
    {"UpperCaseHttp", "HTTP_PROXY", "upper.local:81", true, "upper.local", "81"},
    {"HttpsLowerCase", "https_proxy", "secure.local:443", true, "secure.local", "443"},
    {"HttpsUpperCase", "HTTPS_PROXY", "SECURE.local:444", true, "SECURE.local", "444"},
};

} // namespace

TEST(ReadSystemProxyTest, ReadsTheProxyTheEnvironmentNames)
{
    for (const auto& c : ProxyCases) {
        SCOPED_TRACE(c.Name);
        ProxyEnvironment environment;
        if (c.Variable)
            qputenv(c.Variable, c.Value);
        QString host = QStringLiteral("stale");
        QString port = QStringLiteral("stale");
        EXPECT_EQ(ReadSystemProxy(host, port), c.Found);
        EXPECT_EQ(host, QString::fromLatin1(c.Host));
        EXPECT_EQ(port, QString::fromLatin1(c.Port));
    }
}

TEST(ReadSystemProxyTest, HttpsProxyComesFirstThenLowerCaseBeforeUpperCase)
{
    struct TOrderCase
    {
        const char* Name;
        std::vector<std::pair<const char*, const char*>> Set;
        const char* Host;
    };
    const TOrderCase cases[] = {
        {"HttpsBeforeHttp", {{"http_proxy", "plain:1"}, {"https_proxy", "secure:2"}}, "secure"},
        {"LowerBeforeUpperHttps",
         {{"HTTPS_PROXY", "upper:1"}, {"https_proxy", "lower:2"}},
         "lower"},
        {"LowerBeforeUpperHttp", {{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:2"}}, "lower"},
        {"BlankHttpsIsSkipped", {{"https_proxy", " "}, {"http_proxy", "plain:1"}}, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ProxyEnvironment environment;
        for (const auto& [name, value] : c.Set)
            qputenv(name, value);
        QString host;
        QString port;
        EXPECT_TRUE(ReadSystemProxy(host, port));
        EXPECT_EQ(host, QString::fromLatin1(c.Host));
    }
}

TEST(ReadSystemProxyTest, UseSystemProxySetsServerAndPortOnlyWhenFound)
{
    ProxyEnvironment environment;
    const IfxHttpRequestPtr request = CreateHttpRequest(CreateSocketHttpLib());
    request->SetProxyServer(QStringLiteral("configured"));
    request->SetProxyPort(QStringLiteral("1"));
    EXPECT_FALSE(request->UseSystemProxy());
    EXPECT_EQ(request->GetProxyServer(), QStringLiteral("configured"));
    EXPECT_EQ(request->GetProxyPort(), QStringLiteral("1"));

    qputenv("http_proxy", "proxy.local:3128");
    EXPECT_TRUE(request->UseSystemProxy());
    EXPECT_EQ(request->GetProxyServer(), QStringLiteral("proxy.local"));
    EXPECT_EQ(request->GetProxyPort(), QStringLiteral("3128"));
}
