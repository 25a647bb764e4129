// Stands in for "updater.exe" in the tests that start a new updater: writes its arguments
// (argv[1] on), each followed by a NUL byte, to "argv.txt" beside its own file, under a
// temporary name first, so that a reader never sees a part.

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const std::string folder = self.substr(0, self.find_last_of('/') + 1);
    const std::string report = folder + "argv.txt";
    const std::string partial = report + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 2;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::fwrite(argument.data(), 1, argument.size(), file);
        std::fputc('\0', file);
    }
    if (std::fclose(file) != 0)
        return 3;
    return std::rename(partial.c_str(), report.c_str()) == 0 ? 0 : 4;
}
