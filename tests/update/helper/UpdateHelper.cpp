// A second process for the update tests.
//
//   update_helper params REGROOT PREFIX COUNT
//       Loads a parameter set of COUNT integer parameters PREFIX0.. under REGROOT + "Params" of
//       the current user's registry, prints "ready", waits for a line on its standard input, then
//       sets parameter n to n + 1, one at a time (each written at once).
// Exit code 0 on success, 1 with the error on standard error otherwise.

#include "../NumberedParams.h"
#include "runtime/AppGlobals.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int WriteParams(const QString& ARegRoot, const QString& APrefix, int ACount)
{
    RegRoot = ARegRoot;
    TNumberedParams params({APrefix}, ACount);
    params.Load();
    std::puts("ready");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof(line), stdin))
        return 1;
    for (int i = 0; i < ACount; ++i)
        params.SetValue(TNumberedParams::NameOf(APrefix, i), i + 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::string(argv[1]) == "params")
            return WriteParams(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]),
                               std::atoi(argv[4]));
        std::fprintf(stderr, "unknown command\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
