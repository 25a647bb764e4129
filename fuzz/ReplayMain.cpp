// Runs a fuzz target over every file of the corpus folders named on the command line, once each,
// without the fuzzing engine: the normal build replays the committed corpora this way, so that
// an input that once failed fails the suite when it fails again.

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

int main(int AArgc, char** AArgv)
{
    QCoreApplication application(AArgc, AArgv);
    int count = 0;
    for (int i = 1; i < AArgc; ++i) {
        QDirIterator it(QFile::decodeName(AArgv[i]), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            const QByteArray data = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.constData()),
                                   static_cast<size_t>(data.size()));
            ++count;
        }
    }
    std::printf("%d inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
