// A second program for the process environment tests, run under file names of the test's
// choosing: it takes its arguments as the switch list, then prints IsUpdaterExe() ("1" or "0")
// on the first line and the connection settings file of InitIniPath on the second.

#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "runtime/ProcessEnvironment.h"

#include <cstdio>

int main(int argc, char** argv)
{
    ParseCommandLine(argc, argv);
    InitIniPath();
    std::printf("%d\n%s\n", IsUpdaterExe() ? 1 : 0, IniFileName.toUtf8().constData());
    return 0;
}
