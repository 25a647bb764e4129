// The server as a run's record names it: the URL without credentials, and the transport.

#include "server/ServerSource.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerSourceTest, NamesTheServerWithoutCredentialsAndItsTransport)
{
    const struct
    {
        const char* Address;
        const char* Location;
        const char* Transport;
    } cases[] = {
        {"HTTP http://127.0.0.1:8080/", "http://127.0.0.1:8080/", "HTTP"},
        {"HTTP https://app.example:8443/vyr", "https://app.example:8443/vyr", "HTTPS"},
        {"HTTP HTTPS://App.Example/", "https://app.example/", "HTTPS"},
        {"HTTP http://admin:secret@app.example/", "http://app.example/", "HTTP"},
        {"HTTP https://token@app.example/x?y=1", "https://app.example/x?y=1", "HTTPS"},
        {"CORBA 10.0.0.5:2809", "10.0.0.5:2809", "CORBA"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        const TServerSource source = ServerSourceOf(QString::fromUtf8(c.Address));
        EXPECT_EQ(source.Location, QString::fromUtf8(c.Location));
        EXPECT_EQ(source.Transport, QString::fromUtf8(c.Transport));
    }
}

} // namespace
