// 2000 sequential small form posts to a server on loopback: through the HTTP server connection
// over each back-end (GetJobStatus: parameter list, form encoding, the request layer, the
// back-end, payload reading), against a plain libcurl loop that posts the same form on one reused
// easy handle, the practical limit for a client on this machine. The server is the same
// cpp-httplib server for all three, with keep-alive, answering a short status document.

#include "http/HttpLibCurl.h"
#include "http/HttpLibQt.h"
#include "platform/MemIniFile.h"
#include "server/NServerConnHttp.h"

#include "RatioReporter.h"

#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>
#include <chrono>
#include <curl/curl.h>
#include <httplib.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Posts = 2000;
constexpr int JobId = 7;
const char StatusAnswer[] =
    "<job><status global_work_amount=\"100\" global_completion_status=\"37\" "
    "global_task_name=\"compare_files\" local_work_amount=\"0\" local_completion_status=\"0\" "
    "local_task_name=\"\"/></job>";

class TBenchServer
{
public:
    TBenchServer()
    {
        FServer.Post(".*", [](const httplib::Request&, httplib::Response& AResponse) {
            AResponse.set_content(StatusAnswer, "text/plain");
        });
        FServer.set_keep_alive_max_count(1000000);
        FServer.set_keep_alive_timeout(2);
        // Headers and body leave in separate writes: without this every kept-alive exchange
        // waits for the client's delayed acknowledgement.
        FServer.set_tcp_nodelay(true);
        FPort = FServer.bind_to_any_port("127.0.0.1");
        if (FPort <= 0)
            throw std::runtime_error("cannot bind the loopback server");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TBenchServer()
    {
        FServer.stop();
        FThread.join();
    }

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/app").arg(FPort); }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

TBenchServer& Server()
{
    static TBenchServer server;
    return server;
}

void RunConnection(benchmark::State& AState, const IfxHttpLibPtr& ALib)
{
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("URL"), Server().Url());
    TfxHTTPConnection connection(ALib, &ini);
    connection.SetSessionID(42);
    for (auto _ : AState) {
        for (int i = 0; i < Posts; ++i) {
            QVariant status;
            connection.GetJobStatus(JobId, status);
            benchmark::DoNotOptimize(status);
        }
    }
    AState.SetItemsProcessed(AState.iterations() * Posts);
}

void BM_HttpConnectionSocket(benchmark::State& AState)
{
    RunConnection(AState, std::make_shared<TfxCurlHttpLib>());
}

void BM_HttpConnectionSystem(benchmark::State& AState)
{
    RunConnection(AState, std::make_shared<TfxQtHttpLib>());
}

size_t AppendBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
    return ASize * ACount;
}

// The same form, posted with nothing but libcurl on one handle that keeps its connection.
void BM_PlainCurlLoop(benchmark::State& AState)
{
    const std::string url = Server().Url().toStdString();
    const std::string form =
        "method=job%5Fget%5Fstatus&sessionid=42&job_id=" + std::to_string(JobId);
    CURL* handle = curl_easy_init();
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded;charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    for (auto _ : AState) {
        for (int i = 0; i < Posts; ++i) {
            body.clear();
            long status = 0;
            if (curl_easy_perform(handle) != CURLE_OK ||
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200) {
                AState.SkipWithError("plain post failed");
                break;
            }
            benchmark::DoNotOptimize(body.data());
        }
    }
    AState.SetItemsProcessed(AState.iterations() * Posts);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
}

// Each iteration is the 2000 posts. The repetitions of the three run interleaved in random order
// (see main), so that a burst of load on a shared machine does not fall on one of them alone.
BENCHMARK(BM_PlainCurlLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);
BENCHMARK(BM_HttpConnectionSocket)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);
BENCHMARK(BM_HttpConnectionSystem)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // The system back-end runs each exchange in a local event loop, which needs the application.
    QCoreApplication application(argc, argv);
    std::vector<char*> arguments(argv, argv + argc);
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaving);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    TRatioReporter reporter({{"BM_HttpConnectionSocket", "BM_PlainCurlLoop"},
                             {"BM_HttpConnectionSystem", "BM_PlainCurlLoop"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
