// A second process for the platform tests.
//
//   platform_helper mutex NAME
//       Takes the named mutex and prints "held", or prints "busy" and ends. While it holds the
//       mutex it waits until its standard input ends, then ends (and so lets go of it).
//   platform_helper regwrite KEY PREFIX COUNT
//       Writes COUNT integer values PREFIX0.. into KEY of the current user's registry, one
//       transaction each.
//   platform_helper as-user UID GID COMMAND...
//       Drops to that user and group (only root may), then runs COMMAND.
//   platform_helper machine-read KEY NAME
//       Prints the string value NAME of KEY from the machine registry, then "read-only" or
//       "writable", then the outcome of writing a value there.
// Exit code 0 on success, 1 with the error on standard error otherwise.

#include "common/Exceptions.h"
#include "platform/NamedMutex.h"
#include "platform/RegistryStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>

namespace {

int Run(int argc, char** argv);

int HoldMutex(const QString& AName)
{
    TNamedMutex mutex(AName);
    if (!mutex.Create()) {
        std::puts("busy");
        return 0;
    }
    std::puts("held");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    return 0;
}

int WriteValues(const QString& AKey, const QString& APrefix, int ACount)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    for (int i = 0; i < ACount; ++i)
        store.WriteInteger(AKey, APrefix + QString::number(i), i);
    return 0;
}

int ReadMachine(const QString& AKey, const QString& AName)
{
    TRegistryStore store(TRegistryRoot::HKEY_LOCAL_MACHINE);
    std::printf("%s\n", store.ReadString(AKey, AName).toUtf8().constData());
    std::printf("%s\n", store.IsReadOnly() ? "read-only" : "writable");
    try {
        store.WriteString(AKey, QStringLiteral("Written"), QStringLiteral("x"));
        std::puts("written");
    } catch (const ERegistryException& e) {
        std::printf("%s\n", e.what());
    }
    return 0;
}

int AsUser(int argc, char** argv)
{
    const auto uid = static_cast<uid_t>(std::strtoul(argv[0], nullptr, 10));
    const auto gid = static_cast<gid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::fprintf(stderr, "cannot change user: %s\n", std::strerror(errno));
        return 1;
    }
    return Run(argc - 2, argv + 2);
}

int Run(int argc, char** argv)
{
    if (argc < 1)
        return 1;
    const std::string command = argv[0];
    if (command == "mutex" && argc == 2)
        return HoldMutex(QString::fromUtf8(argv[1]));
    if (command == "regwrite" && argc == 4)
        return WriteValues(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]),
                           std::atoi(argv[3]));
    if (command == "as-user" && argc >= 3)
        return AsUser(argc - 1, argv + 1);
    if (command == "machine-read" && argc == 3)
        return ReadMachine(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
    std::fprintf(stderr, "unknown command\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc - 1, argv + 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
