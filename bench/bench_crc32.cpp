// CalcFileCRC32 of a 64 MiB file held in the page cache, against zlib's crc32 over the same
// bytes already in memory. Two more figures: UpdateCrc32 over the bytes in memory (the CRC
// alone, without reading), and zlib's crc32 over the file read in 64 KiB blocks (reading and
// zlib's tables, the way the file CRC was computed before).

#include "RatioReporter.h"

#include "common/Crc32.h"
#include "update/FileInventory.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// 64 MiB is 67108864 bytes, a multiple of 8, so the fill loop below covers every byte with whole
// 64-bit words.
constexpr qsizetype FileSize = 64 * 1024 * 1024;

struct TCrcData
{
    QTemporaryDir Dir;
    QString Path;
    QByteArray Bytes;

    TCrcData()
    {
        Bytes.resize(FileSize);
        // The fixed seed gives the same contents, and so the same CRC, on every run.
        std::mt19937_64 random(42);
        for (qsizetype i = 0; i + 8 <= Bytes.size(); i += 8) {
            const quint64 value = random();
            memcpy(Bytes.data() + i, &value, sizeof value);
        }
        Path = Dir.filePath("big.bin");
        QFile file(Path);
        if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
            std::exit(1);
        }
        file.close();
        // Read once, so that every measured run finds the file in the page cache.
        CalcFileCRC32(Path);
    }
};

TCrcData& Data()
{
    // As a function-local static, the 64 MiB file is written on the first call from whichever
    // benchmark runs first, is then shared by all four, and QTemporaryDir removes it at exit.
    static TCrcData data;
    return data;
}

quint32 ZlibCrc(const QByteArray& ABytes)
{
    // crc32(0, nullptr, 0) yields zlib's initial CRC value, which seeds the single call over the
    // whole buffer.
    return static_cast<quint32>(crc32(crc32(0, nullptr, 0),
                                      reinterpret_cast<const Bytef*>(ABytes.constData()),
                                      static_cast<uInt>(ABytes.size())));
}

void BM_CalcFileCRC32(benchmark::State& AState)
{
    TCrcData& data = Data();
    // The reference CRC is computed once, before the timed loop, so only CalcFileCRC32 is
    // measured.
    const quint32 expected = ZlibCrc(data.Bytes);
    for (auto _ : AState) {
        const quint32 crc = CalcFileCRC32(data.Path);
        // A mismatch makes the run an error, which TRatioReporter then leaves out of the ratios.
        if (crc != expected)
            AState.SkipWithError("CRC differs from zlib's");
        benchmark::DoNotOptimize(crc);
    }
    // Bytes per iteration let the console table show throughput.
    AState.SetBytesProcessed(AState.iterations() * FileSize);
}

void BM_ZlibCrc32InMemory(benchmark::State& AState)
{
    TCrcData& data = Data();
    for (auto _ : AState)
        benchmark::DoNotOptimize(ZlibCrc(data.Bytes));
    AState.SetBytesProcessed(AState.iterations() * FileSize);
}

void BM_UpdateCrc32InMemory(benchmark::State& AState)
{
    TCrcData& data = Data();
    // Checked once, outside the loop, so that the loop times only the CRC.
    if (UpdateCrc32(0, data.Bytes.constData(), data.Bytes.size()) != ZlibCrc(data.Bytes))
        AState.SkipWithError("CRC differs from zlib's");
    for (auto _ : AState)
        benchmark::DoNotOptimize(UpdateCrc32(0, data.Bytes.constData(), data.Bytes.size()));
    AState.SetBytesProcessed(AState.iterations() * FileSize);
}

void BM_ReadCrc64KiBBlocks(benchmark::State& AState)
{
    TCrcData& data = Data();
    const QByteArray path = QFile::encodeName(data.Path);
    // The buffer is allocated once, outside the timed loop; only opening, reading and the CRC are
    // timed.
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : AState) {
        const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        uLong crc = crc32(0, nullptr, 0);
        ssize_t count = 0;
        // read returns 0 at the end of the file and a negative count on failure, and either ends
        // the loop; each count is at most 65536, so the cast to uInt keeps it whole.
        while ((count = read(fd, buffer.data(), buffer.size())) > 0)
            crc = crc32(crc, buffer.data(), static_cast<uInt>(count));
        close(fd);
        benchmark::DoNotOptimize(crc);
    }
    AState.SetBytesProcessed(AState.iterations() * FileSize);
}

BENCHMARK(BM_CalcFileCRC32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCrc32InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCrc64KiBBlocks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Each pair is (measured, baseline), and all three are set against zlib in memory; for
    // instance, 24 ms against 12 ms prints 2.00x.
    TRatioReporter reporter({{"BM_CalcFileCRC32", "BM_ZlibCrc32InMemory"},
                             {"BM_UpdateCrc32InMemory", "BM_ZlibCrc32InMemory"},
                             {"BM_ReadCrc64KiBBlocks", "BM_ZlibCrc32InMemory"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called after all runs, so every time has been recorded; a pair whose benchmark was filtered
    // out is skipped.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
