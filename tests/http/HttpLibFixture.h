#pragma once

// A fixture over one back-end of the given class: sends a request with the proxy environment
// cleared for the test.

#include "ProxyEnvironment.h"
#include "http/HttpClient.h"

#include <gtest/gtest.h>

template <typename TLib>
class HttpLibFixture : public ::testing::Test
{
protected:
    IfxHttpResponsePtr Send(const QString& AMethod, const QString& AURL,
                            const QByteArray& AData = QByteArray(),
                            const QString& ACookies = QString())
    {
        TfxHttpRequestParams params;
        params.Init(AMethod, AURL);
        params.URLData = AData;
        params.Cookies = ACookies;
        IfxHttpResponsePtr response;
        FLib.DoRequest(params, response);
        return response;
    }

    ProxyEnvironment FEnvironment;
    TLib FLib;
};
