// The one main of every test program: a QApplication on the offscreen platform, so that tests
// of windows, clipboard and main-thread calls run headless, then GoogleTest. A trust file of the
// machine never reaches the tests or the programs they start: updates run unsigned unless a test
// names a trust file of its own.

#include <QApplication>
#include <gtest/gtest.h>

namespace {

const char TestTrustFile[] = "/nonexistent/ClientUpdater/trusted-keys";

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CLIENTUPDATER_TRUST_FILE", TestTrustFile);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
