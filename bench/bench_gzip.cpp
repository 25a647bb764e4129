// The gzip member writer and reader against zlib alone on the same bytes: one deflate or inflate
// call over the whole buffer, in memory, with the same parameters. The format adds a CRC-32 pass
// (BM_Crc32 measures it alone). GzipDecompress streams into a device through 32768-byte blocks;
// BM_ZlibInflate32K is zlib alone doing the same, which costs more than one call because every
// call also copies its output into zlib's window. DecompressPayload inflates straight into its
// result and so pays only the CRC-32 pass on top of zlib.

#include "server/CompressionUtils.h"

#include <QBuffer>
#include <QByteArray>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// About 4 MB of an answer like "compare_files" or a data page: repetitive markup with varied
// names, numbers, dates and some Cyrillic text, compressing about as well as the real ones.
const QByteArray& XmlAnswer()
{
    static const QByteArray text = [] {
        const char* const folders[] = {"bin", "lib", "reports", "forms", "templates", "help"};
        const char* const words[] = {"Budget",  "Payment",  "Contract", "Ledger", "Account",
                                     "Invoice", "Transfer", "Report",   "Limit",  "Plan"};
        const char* const notes[] = {"Платёжное поручение", "Бюджетная роспись",
                                     "Лимиты обязательств", "Кассовый план", "Договор поставки"};
        quint32 seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer result=\"ok\">\n");
        int record = 0;
        while (xml.size() < qsizetype(4) * 1024 * 1024) {
            const quint32 r = next();
            xml += "  <file name=\"";
            xml += folders[r % 6];
            xml += "\\";
            xml += words[(r >> 3) % 10];
            xml += words[(r >> 7) % 10];
            xml += QByteArray::number(next() % 1000);
            xml += r % 3 == 0 ? ".dll" : r % 3 == 1 ? ".xml" : ".fr3";
            xml += "\" size=\"" + QByteArray::number(next() % 5000000);
            xml += "\" crc=\"" + QByteArray::number(next(), 16).rightJustified(8, '0');
            xml += "\" date=\"20" + QByteArray::number(10 + next() % 14) + "-" +
                   QByteArray::number(1 + next() % 12).rightJustified(2, '0') + "-" +
                   QByteArray::number(1 + next() % 28).rightJustified(2, '0') + "T" +
                   QByteArray::number(next() % 24).rightJustified(2, '0') + ":" +
                   QByteArray::number(next() % 60).rightJustified(2, '0') + ":00\"";
            xml += " id=\"" + QByteArray::number(++record) + "\">";
            xml += notes[next() % 5];
            xml += " № " + QByteArray::number(next() % 100000) + "</file>\n";
        }
        xml += "</answer>\n";
        return xml;
    }();
    return text;
}

const QByteArray& Member()
{
    static const QByteArray member = [] {
        QBuffer source;
        source.setData(XmlAnswer());
        source.open(QIODevice::ReadOnly);
        QByteArray bytes;
        QBuffer target(&bytes);
        target.open(QIODevice::WriteOnly);
        GzipCompress(source, target);
        return bytes;
    }();
    return member;
}

void SetBytes(benchmark::State& AState)
{
    AState.SetBytesProcessed(int64_t(AState.iterations()) * XmlAnswer().size());
}

void BM_GzipCompress(benchmark::State& AState)
{
    QBuffer source;
    source.setData(XmlAnswer());
    source.open(QIODevice::ReadOnly);
    for (auto _ : AState) {
        source.seek(0);
        QByteArray member;
        QBuffer target(&member);
        target.open(QIODevice::WriteOnly);
        GzipCompress(source, target);
        benchmark::DoNotOptimize(member.data());
    }
    SetBytes(AState);
}

void BM_ZlibDeflate(benchmark::State& AState)
{
    const QByteArray& input = XmlAnswer();
    QByteArray output(qsizetype(compressBound(uLong(input.size()))) + 64, Qt::Uninitialized);
    for (auto _ : AState) {
        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            AState.SkipWithError("deflate failed");
        deflateEnd(&stream);
        benchmark::DoNotOptimize(output.data());
    }
    SetBytes(AState);
}

void BM_GzipDecompress(benchmark::State& AState)
{
    QBuffer source;
    source.setData(Member());
    source.open(QIODevice::ReadOnly);
    for (auto _ : AState) {
        source.seek(0);
        QByteArray content;
        QBuffer target(&content);
        target.open(QIODevice::WriteOnly);
        GzipDecompress(source, target);
        benchmark::DoNotOptimize(content.data());
    }
    SetBytes(AState);
}

void BM_ZlibInflate(benchmark::State& AState)
{
    // The raw deflate stream inside our member: the same bytes our reader inflates.
    const QByteArray deflated = Member().mid(10, Member().size() - 18);
    QByteArray output(XmlAnswer().size(), Qt::Uninitialized);
    for (auto _ : AState) {
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
        stream.avail_in = uInt(deflated.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
            AState.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(output.data());
    }
    SetBytes(AState);
}

// zlib alone streaming through a 32768-byte output buffer, as a member reader with bounded
// buffers must: each inflate call also copies its output into zlib's window, which one call over
// the whole output never does.
void BM_ZlibInflate32K(benchmark::State& AState)
{
    const QByteArray deflated = Member().mid(10, Member().size() - 18);
    QByteArray output(XmlAnswer().size(), Qt::Uninitialized);
    std::vector<char> block(32768);
    for (auto _ : AState) {
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
        stream.avail_in = uInt(deflated.size());
        qsizetype written = 0;
        int code = Z_OK;
        while (code == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(block.data());
            stream.avail_out = uInt(block.size());
            code = inflate(&stream, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(block.size()) - stream.avail_out;
            if (written + produced > output.size())
                break;
            std::memcpy(output.data() + written, block.data(), size_t(produced));
            written += produced;
        }
        if (code != Z_STREAM_END)
            AState.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(output.data());
    }
    SetBytes(AState);
}

void BM_Crc32(benchmark::State& AState)
{
    const QByteArray& input = XmlAnswer();
    for (auto _ : AState) {
        benchmark::DoNotOptimize(
            crc32(0, reinterpret_cast<const Bytef*>(input.constData()), uInt(input.size())));
    }
    SetBytes(AState);
}

void BM_CompressPayload(benchmark::State& AState)
{
    for (auto _ : AState) {
        QByteArray payload = XmlAnswer();
        CompressPayload(payload);
        benchmark::DoNotOptimize(payload.data());
    }
    SetBytes(AState);
}

void BM_DecompressPayload(benchmark::State& AState)
{
    const QByteArray compressed = "gzipv2" + Member();
    for (auto _ : AState) {
        QByteArray payload = compressed;
        DecompressPayload(payload);
        benchmark::DoNotOptimize(payload.data());
    }
    SetBytes(AState);
}

BENCHMARK(BM_GzipCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate32K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

// The console table, then each of ours next to its zlib baseline with the ratio, in wall-clock
// and in CPU time (the CPU figure is the steadier one on a shared machine). With repetitions the
// medians are compared.
class TComparingReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& AReports) override
    {
        for (const Run& run : AReports) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.function_name;
            if (!median && (run.run_type != Run::RT_Iteration || FMedians.count(name) > 0))
                continue;
            if (median)
                FMedians.insert(name);
            // Every benchmark here reports in milliseconds.
            FTimes[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(AReports);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nInput: %.2f MB of XML-like text, member %.2f MB (%.1f%%)\n",
                    double(XmlAnswer().size()) / 1e6, double(Member().size()) / 1e6,
                    100.0 * double(Member().size()) / double(XmlAnswer().size()));
        std::printf("%-21s %-18s %10s %10s %7s %10s %10s %7s\n", "ours", "baseline", "real ms",
                    "base ms", "ratio", "cpu ms", "base ms", "ratio");
        const auto compare = [this](const char* AOurs, const char* ABaseline) {
            const auto ours = FTimes.find(AOurs);
            const auto base = FTimes.find(ABaseline);
            if (ours == FTimes.end() || base == FTimes.end())
                return;
            const TTimes& o = ours->second;
            const TTimes& b = base->second;
            std::printf("%-21s %-18s %10.3f %10.3f %7.3f %10.3f %10.3f %7.3f\n", AOurs, ABaseline,
                        o.Real, b.Real, o.Real / b.Real, o.Cpu, b.Cpu, o.Cpu / b.Cpu);
        };
        compare("BM_GzipCompress", "BM_ZlibDeflate");
        compare("BM_CompressPayload", "BM_ZlibDeflate");
        compare("BM_GzipDecompress", "BM_ZlibInflate");
        compare("BM_DecompressPayload", "BM_ZlibInflate");
        compare("BM_GzipDecompress", "BM_ZlibInflate32K");
        compare("BM_ZlibInflate32K", "BM_ZlibInflate");
        compare("BM_Crc32", "BM_ZlibInflate");
    }

private:
    struct TTimes
    {
        double Real;
        double Cpu;
    };
    std::map<std::string, TTimes> FTimes;
    std::set<std::string> FMedians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
