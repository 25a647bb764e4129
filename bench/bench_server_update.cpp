// The update from the application server (TUpdateFromServer: "compare_files", then "get_file" in
// parts of 100000 bytes through the session, the HTTP connection and the socket back-end) of
// about 100 MiB in files of mixed sizes, next to a plain libcurl client that fetches the same
// files from the same server in the same run.
//
// The server is the reference server program (`refserver`), started once as a process of its own
// on 127.0.0.1 with a free port and a distribution generated in a temporary folder. Every run,
// the engine's and the baseline's alike, is a child process of this program (started again with
// "--child"), so that the server's work never shares a process with the client's and the child's
// peak resident set size (its VmHWM) is the client's own; its CPU time comes from wait4. Each
// child opens its session as "nobody" first, untimed, then times its transfer into an empty
// client folder.
//
// The baseline: the server can only hand a file out through "get_file" parts, so the fairest
// same-server baseline is a client that sends exactly the requests the engine sends -- the same
// "compare_files" task and the same "get_file" tasks in the same part size, as the same request
// bytes (the task with its TRUST_CODE and zip_result, in the body or in the form as the
// connection's compression settings say) on one kept-alive libcurl handle -- and does the least
// a client must do with the answers: inflates a compressed answer with zlib, finds the base64
// text of the FILE element by string search, decodes it and appends it to the file. It parses no
// XML DOM, keeps no transaction (no ".~new"/".~del", no rename), checks no CRC and processes no
// messages between parts. The ratio therefore shows what the engine's own work costs on top of
// the wire and the server; both sides pay the same server time. Both run with the connection's
// default compression (on: the server gzips every answer above 8192 bytes) and, once more, with
// ClientCompression and ServerCompression off ("_plain").
//
// Peak memory: the engine is also run over one file of 5 MiB and one of 50 MiB, over 10 MiB of
// mixed files and over a 1 KiB file (the fixed cost of a child with Qt, the session and the
// engine), to show that the peak does not grow with the size of a file or of the update: parts
// go to disk as they arrive.
//
// The engine also runs the 100 MiB over IIOP ("engine_corba"): the settings name the CORBA
// server, the session goes through the CORBA connection and the stand-in server-interface
// library (found in the design folder), and the same server process answers through its CORBA
// front-end; the summary gives its ratio to the engine over the socket HTTP back-end.
//
// Hashing on: the distribution is a signed release (its manifest of every file with its SHA-256,
// signed by the minisign program with a key made for the run) and the engine's children have a
// trust file, so the engine fetches the manifest and its signature, verifies them and hashes
// every file as it writes it. The baseline sends the same two "get_file" requests for the release
// files first and hashes every file it writes with the same SHA-256, checking it against the
// manifest; it verifies no signature (a few microseconds for the engine).
//
// Every run's client folder is compared byte for byte with the distribution afterwards, outside
// the timed part. Everything lives in one temporary folder, removed at the end.

#include "common/Exceptions.h"
#include "common/HResult.h"
#include "common/ReleaseManifest.h"
#include "common/Sha256.h"
#include "common/XmlHelpers.h"
#include "http/HttpParams.h"
#include "platform/AllocatorTuning.h"
#include "platform/MemIniFile.h"
#include "server/CompressionUtils.h"
#include "server/NServer.h"
#include "server/NServerError.h"
#include "server/NServerTask.h"
#include "support/RefServerHarness.h"
#include "update/SignedRelease.h"
#include "update/UpdateFromServer.h"
#include "update/UpdaterParams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char** environ;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

// One resource of the distribution: its files live in the folder of the same name (lower case).
struct TGroup
{
    const char* Folder; // below the resource's folder
    int Files;
    qint64 MinSize;
    qint64 MaxSize;
};

struct TSet
{
    const char* Name; // the resource name; its folder is the name in lower case
    std::vector<TGroup> Groups;
};

// About 100 MiB: three files of 20-30 MiB, fifteen of about 1 MiB, a thousand small ones.
const TSet Mixed100{"MIXED100",
                    {{"big", 3, 22 * MiB, 28 * MiB},
                     {"medium", 15, 3 * MiB / 4, 5 * MiB / 4},
                     {"small", 1000, 2 * KiB, 18 * KiB}}};
// The same shape at a tenth.
const TSet Mixed10{"MIXED10",
                   {{"big", 1, 7 * MiB, 8 * MiB},
                    {"medium", 2, 3 * MiB / 4, 5 * MiB / 4},
                    {"small", 100, 2 * KiB, 18 * KiB}}};
const TSet Single5{"SINGLE5", {{"one", 1, 5 * MiB, 5 * MiB}}};
const TSet Single50{"SINGLE50", {{"one", 1, 50 * MiB, 50 * MiB}}};
const TSet Tiny{"TINY", {{"one", 1, KiB, KiB}}};
const TSet* const Sets[] = {&Mixed100, &Mixed10, &Single5, &Single50, &Tiny};

// The engine and the baseline, each with the connection's default compression (both settings
// absent, that is on: tasks above the threshold and answers gzip-compressed) and with both
// compression settings off ("plain").
enum TTool { toolEngine, toolCurl, toolEnginePlain, toolCurlPlain, toolEngineCorba };
const char* const ToolNames[] = {"engine", "curl", "engine_plain", "curl_plain", "engine_corba"};

QString FolderOf(const TSet& ASet)
{
    return QString::fromLatin1(ASet.Name).toLower();
}

// The resource description the server answers "compare_files" with and the engine reads its
// masks from: one resource per set, a mask per group.
QString ResourceDescription()
{
    QString text = QStringLiteral("<RESOURCELIST CAPTION=\"Bench\"><RESOURCE>");
    for (const TSet* set : Sets) {
        text += QStringLiteral("<RESOURCE NAME=\"%1\"><ITEM>").arg(QLatin1String(set->Name));
        for (const TGroup& group : set->Groups)
            text += QStringLiteral("<ITEM PATH=\"%1\\%2\\*.bin\"/>")
                        .arg(FolderOf(*set), QLatin1String(group.Folder));
        text += QStringLiteral("</ITEM></RESOURCE>");
    }
    return text + QStringLiteral("</RESOURCE></RESOURCELIST>");
}

[[noreturn]] void Fail(const QString& AText)
{
    std::fprintf(stderr, "%s\n", qPrintable(AText));
    std::exit(1);
}

QString ConnectionSettings(int APort, bool APlain, bool ACorba)
{
    if (ACorba)
        return QStringLiteral("[SERVER]\nServerMode=CORBA\n[CORBA]\nServer=127.0.0.1:%1\n")
            .arg(APort);
    return QStringLiteral("[SERVER]\nServerMode=HTTP\n%1[HTTP]\nURL=http://127.0.0.1:%2/\n")
        .arg(APlain ? QStringLiteral("ClientCompression=FALSE\nServerCompression=FALSE\n")
                    : QString())
        .arg(APort);
}

// ---------------------------------------------------------------------------------------------
// The children. Each prints "<seconds of the transfer> <peak resident MiB>" on stdout; the
// baseline adds the seconds of its compare_files exchange, which the engine's time holds too.

// The session as the updater opens it, made the global session. Server errors raise at once
// instead of asking the user (there is no user and no window here).
void OpenSession(TNServer& ASession, int APort, bool APlain, bool ACorba = false)
{
    TNServerErrorHandlers::DefaultErrorHandler = nullptr;
    TNServerErrorHandlers::UnregisterHandler(8);
    TNServerErrorHandlers::UnregisterHandler(static_cast<qint64>(E_ABORT));
    TMemIniFile ini;
    ini.SetStrings(ConnectionSettings(APort, APlain, ACorba));
    ASession.Init(&ini);
    ASession.OpenNoBody();
    SetGlobalServer(&ASession);
}

// The peak resident set size of this process's own memory (VmHWM). Not ru_maxrss: Linux folds
// the high-water mark of the memory a process had before exec into ru_maxrss, and a child
// started by posix_spawn had the parent's memory until its exec.
double PeakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read /proc/self/status"));
    for (QByteArray line; !(line = status.readLine()).isEmpty();)
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0; // kB
    Fail(QStringLiteral("no VmHWM in /proc/self/status"));
}

double Elapsed(std::chrono::steady_clock::time_point AStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void RunEngineChild(int APort, bool APlain, bool ACorba, const QString& AResource,
                    const QString& AClient)
{
    TUpdaterParams::Init();
    UpdaterParams->SetResData(ResourceDescription());
    TNServer session;
    OpenSession(session, APort, APlain, ACorba);
    TUpdateEngine::SetExePath(AClient);

    const auto start = std::chrono::steady_clock::now();
    {
        TUpdateFromServer engine;
        engine.Prepare();
        engine.Update({AResource});
        engine.Finish();
    }
    const double seconds = Elapsed(start);
    std::printf("%.6f %.3f\n", seconds, PeakResidentMiB());
    SetGlobalServer(nullptr);
    session.Close(false);
    UpdaterParams.reset();
}

size_t AppendBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    static_cast<std::string*>(AUser)->append(AData, ASize * ACount);
    return ASize * ACount;
}

// The baseline client: one libcurl handle that keeps its connection, posting as the engine's
// socket back-end does. With the session's client compression on, the task is the request body
// (type application/octet-stream) with the operation and session in the headers "method" and
// "sessionid"; otherwise it is the form parameter "task". An answer that begins with the
// compressed-payload marker is inflated with zlib.
class TPlainClient
{
public:
    TPlainClient(int APort, const TNServer& ASession)
        : FUrl(QStringLiteral("http://127.0.0.1:%1/").arg(APort).toStdString()),
          FSession(QString::number(ASession.SessionID())),
          FTaskInBody(ASession.ClientCompression()), FHandle(curl_easy_init())
    {
        if (FTaskInBody) {
            FHeaders = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
            FHeaders = curl_slist_append(FHeaders, "method: job_process");
            FHeaders =
                curl_slist_append(FHeaders, ("sessionid: " + FSession.toStdString()).c_str());
        } else {
            FHeaders = curl_slist_append(
                nullptr, "Content-Type: application/x-www-form-urlencoded;charset=utf-8");
        }
        FHeaders = curl_slist_append(FHeaders, "Expect:");
        curl_easy_setopt(FHandle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FHandle, CURLOPT_URL, FUrl.c_str());
        curl_easy_setopt(FHandle, CURLOPT_HTTPHEADER, FHeaders);
        curl_easy_setopt(FHandle, CURLOPT_WRITEFUNCTION, &AppendBody);
        curl_easy_setopt(FHandle, CURLOPT_WRITEDATA, &FBody);
    }
    ~TPlainClient()
    {
        curl_slist_free_all(FHeaders);
        curl_easy_cleanup(FHandle);
    }
    TPlainClient(const TPlainClient&) = delete;
    TPlainClient& operator=(const TPlainClient&) = delete;

    // Posts the task as "job_process" and returns the answer, inflated when it came compressed.
    const std::string& Process(const QString& ATask)
    {
        if (FTaskInBody) {
            FRequest = ATask.toUtf8();
            // The engine would compress a longer task; the baseline only sends short ones.
            if (FRequest.size() > CompressionThreshold)
                Fail(QStringLiteral("a task above the compression threshold"));
        } else {
            FRequest = (QStringLiteral("method=job_process&sessionid=") + FSession +
                        QStringLiteral("&task=") + UrlEscape(ATask))
                           .toUtf8();
        }
        curl_easy_setopt(FHandle, CURLOPT_POSTFIELDS, FRequest.constData());
        curl_easy_setopt(FHandle, CURLOPT_POSTFIELDSIZE, static_cast<long>(FRequest.size()));
        FBody.clear();
        long status = 0;
        if (curl_easy_perform(FHandle) != CURLE_OK ||
            curl_easy_getinfo(FHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200)
            Fail(QStringLiteral("plain post failed (HTTP %1)").arg(status));
        if (FBody.compare(0, CompressedPayloadMarkerSize, CompressedPayloadMarker) != 0)
            return FBody;
        Inflate();
        return FAnswer;
    }

private:
    // The gzip member after the marker into FAnswer.
    void Inflate()
    {
        z_stream stream = {};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            Fail(QStringLiteral("inflateInit2 failed"));
        stream.next_in = reinterpret_cast<Bytef*>(FBody.data() + CompressedPayloadMarkerSize);
        stream.avail_in = uInt(FBody.size() - CompressedPayloadMarkerSize);
        FAnswer.resize(std::max(FAnswer.capacity(), FBody.size() * 2));
        int result = Z_OK;
        while (result == Z_OK) {
            if (stream.total_out == FAnswer.size())
                FAnswer.resize(FAnswer.size() * 2);
            stream.next_out = reinterpret_cast<Bytef*>(FAnswer.data() + stream.total_out);
            stream.avail_out = uInt(FAnswer.size() - stream.total_out);
            result = inflate(&stream, Z_NO_FLUSH);
        }
        FAnswer.resize(stream.total_out);
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            Fail(QStringLiteral("a compressed answer that does not inflate"));
    }

    std::string FUrl;
    QString FSession;
    bool FTaskInBody;
    CURL* FHandle;
    curl_slist* FHeaders = nullptr;
    QByteArray FRequest;
    std::string FBody;
    std::string FAnswer;
};

// The value of attribute AName inside the tag that begins at AFrom.
std::string TagAttribute(const std::string& AText, size_t AFrom, const char* AName)
{
    const size_t end = AText.find('>', AFrom);
    const std::string marker = std::string(" ") + AName + "=\"";
    const size_t at = AText.find(marker, AFrom);
    if (at == std::string::npos || at > end)
        return std::string();
    const size_t value = at + marker.size();
    return AText.substr(value, AText.find('"', value) - value);
}

void RunCurlChild(int APort, bool APlain, const QString& AResource, const QString& AClient)
{
    TNServer session;
    OpenSession(session, APort, APlain);
    TPlainClient client(APort, session);
    const QString zip = session.ServerCompression() ? QStringLiteral("1") : QStringLiteral("0");

    // The task texts as the engine's jobs send them: the engine's attributes, then the job's
    // TRUST_CODE and zip_result. The get_file text is formatted by hand per part and checked
    // once against the project's own serialisation, so that the two clients post the same bytes.
    const TXMLNode compare =
        LoadXMLElement(QStringLiteral("<CLIENTUPDATE action=\"compare_files\"/>"), true);
    compare.AddChild(QStringLiteral("FILE"));
    compare.AddChild(QStringLiteral("RESOURCE"))
        .AddChild(QStringLiteral("RESOURCE"))
        .SetAttribute(QStringLiteral("NAME"), AResource);
    compare.SetAttribute(QStringLiteral("TRUST_CODE"), TaskTrustCode(compare));
    compare.SetAttribute(QStringLiteral("zip_result"), zip);
    const QString compareTask = compare.XML();
    const QString getCode =
        TaskTrustCode(LoadXMLElement(QStringLiteral("<CLIENTUPDATE action=\"get_file\"/>"), true));
    const auto getTask = [&getCode, &zip](const QString& AName, qint64 AOffset) {
        return QStringLiteral("<CLIENTUPDATE action=\"get_file\" file_name=\"%1\" "
                              "max_size=\"%2\" offset=\"%3\" TRUST_CODE=\"%4\" "
                              "zip_result=\"%5\"/>")
            .arg(AName)
            .arg(TUpdateFromServer::MaxPartSize)
            .arg(AOffset)
            .arg(getCode, zip);
    };
    {
        const TXMLNode check = NewXMLNode(QStringLiteral("CLIENTUPDATE"));
        check.SetAttribute(QStringLiteral("action"), QStringLiteral("get_file"));
        check.SetAttribute(QStringLiteral("file_name"), QStringLiteral("\\a\\b.bin"));
        check.SetAttribute(QStringLiteral("max_size"),
                           QString::number(TUpdateFromServer::MaxPartSize));
        check.SetAttribute(QStringLiteral("offset"), QStringLiteral("0"));
        check.SetAttribute(QStringLiteral("TRUST_CODE"), TaskTrustCode(check));
        check.SetAttribute(QStringLiteral("zip_result"), zip);
        if (check.XML() != getTask(QStringLiteral("\\a\\b.bin"), 0))
            Fail(QStringLiteral("the plain client's task differs from the engine's:\n%1\n%2")
                     .arg(check.XML(), getTask(QStringLiteral("\\a\\b.bin"), 0)));
    }

    // Every part of AKey from the start, each decoded part handed to ASink; the bytes received.
    const auto fetch = [&client, &getTask](const QString& AKey, const auto& ASink) {
        qint64 offset = 0;
        for (bool finished = false; !finished;) {
            const std::string& answer = client.Process(getTask(AKey, offset));
            finished = TagAttribute(answer, 0, "finished") == "true";
            const size_t open = answer.find("<FILE>");
            if (open != std::string::npos) {
                const size_t begin = open + 6;
                const QByteArray data = QByteArray::fromBase64(QByteArray::fromRawData(
                    answer.data() + begin, qsizetype(answer.find("</FILE>", begin) - begin)));
                ASink(data);
                offset += data.size();
            } else if (!finished) {
                Fail(QStringLiteral("no data for ") + AKey);
            }
        }
        return offset;
    };

    const auto start = std::chrono::steady_clock::now();
    // The release files, as the engine asks for them before it compares.
    QByteArray releaseTexts[2];
    for (int i = 0; i < 2; ++i)
        fetch(QLatin1Char('\\') + (i == 0 ? ReleaseManifestName : ReleaseSignatureName),
              [&releaseTexts, i](const QByteArray& AData) { releaseTexts[i] += AData; });
    const TReleaseManifest manifest = TReleaseManifest::Parse(releaseTexts[0]);
    std::vector<std::string> names;
    {
        const std::string& answer = client.Process(compareTask);
        for (size_t at = answer.find("<FILE "); at != std::string::npos;
             at = answer.find("<FILE ", at + 1))
            if (TagAttribute(answer, at, "action") == "copy")
                names.push_back(TagAttribute(answer, at, "NAME"));
    }
    const double compareSeconds = Elapsed(start);
    qint64 total = 0;
    QString madeFolder;
    for (const std::string& name : names) {
        const QString key = QString::fromStdString(name);
        const QString path = AClient + QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (folder != madeFolder && !QDir().mkpath(folder))
            Fail(QStringLiteral("cannot create ") + folder);
        madeFolder = folder;
        const int fd = open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            Fail(QStringLiteral("cannot create ") + path);
        TSha256 digest;
        total += fetch(key, [fd, &digest, &path](const QByteArray& AData) {
            digest.Add(AData);
            if (write(fd, AData.constData(), size_t(AData.size())) != AData.size())
                Fail(QStringLiteral("cannot write ") + path);
        });
        close(fd);
        const TManifestEntry* released =
            manifest.Find(QString(key).remove(0, 1).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (!released || digest.Final() != released->Sha256)
            Fail(QStringLiteral("the SHA-256 of %1 differs from the release's").arg(key));
    }
    const double seconds = Elapsed(start);
    if (total <= 0)
        Fail(QStringLiteral("nothing received"));
    std::printf("%.6f %.3f %.6f\n", seconds, PeakResidentMiB(), compareSeconds);
    session.Close(false);
}

int RunChild(int argc, char** argv)
{
    if (argc != 6)
        Fail(
            QStringLiteral("usage: --child engine|curl[_plain] <port> <resource> <client folder>"));
    const std::string tool = argv[2];
    // The engine's child makes the heap settings updater.exe's main makes, as early; the
    // baseline keeps the C library's defaults.
    if (tool.starts_with("engine"))
        TuneAllocatorForLargeBuffers();
    QCoreApplication application(argc, argv);
    const bool plain = tool.ends_with("_plain");
    const int port = std::atoi(argv[3]);
    const QString resource = QString::fromLocal8Bit(argv[4]);
    const QString client = QString::fromLocal8Bit(argv[5]);
    try {
        if (tool.starts_with("engine"))
            RunEngineChild(port, plain, tool == "engine_corba", resource, client);
        else
            RunCurlChild(port, plain, resource, client);
    } catch (const std::exception& E) {
        Fail(QStringLiteral("%1 child failed: %2")
                 .arg(QString::fromStdString(tool), ExceptionMessage(E)));
    }
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: the distribution, the server, the runs.

std::unique_ptr<QTemporaryDir> Root;
std::unique_ptr<TRefServerHarness> Server;
// The bytes of each set's distribution.
std::map<std::string, qint64> SetBytes;

QString RootPath(const QString& ARelative)
{
    return Root->path() + QLatin1Char('/') + ARelative;
}

void WriteFile(const QString& APath, const QByteArray& AContent)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        Fail(QStringLiteral("cannot write ") + APath);
}

// Runs a program, its output discarded; fails the bench when it fails.
void RunQuietly(const std::vector<std::string>& AArguments);

// The distribution as a signed release: AManifest (the sizes and digests of every file) and
// minisign's signature with a key made here, which the trust file of the engine's children holds.
void SignDistribution(const QByteArray& AManifest)
{
    const QString keys = RootPath(QStringLiteral("keys"));
    QDir().mkpath(keys);
    RunQuietly({"minisign", "-G", "-W", "-p", (keys + "/release.pub").toStdString(), "-s",
                (keys + "/release.key").toStdString()});
    if (!QFile::copy(keys + QStringLiteral("/release.pub"), keys + QStringLiteral("/trusted-keys")))
        Fail(QStringLiteral("cannot write the trust file"));
    const QString manifest = RootPath(QStringLiteral("dist/")) + ReleaseManifestName;
    WriteFile(manifest, AManifest);
    TReleaseInfo info;
    info.Sequence = 1;
    info.Channel = QStringLiteral("bench");
    info.Expires = QDateTime::currentDateTimeUtc().addDays(1);
    RunQuietly({"minisign", "-S", "-s", (keys + "/release.key").toStdString(), "-m",
                manifest.toStdString(), "-t", FormatReleaseInfo(info).toStdString()});
}

void BuildDistribution()
{
    std::mt19937_64 random(20240517);
    QByteArray sizes;
    QByteArray digests;
    for (const TSet* set : Sets) {
        qint64 bytes = 0;
        for (const TGroup& group : set->Groups) {
            const QString folder =
                RootPath(QStringLiteral("dist/%1/%2").arg(FolderOf(*set), group.Folder));
            QDir().mkpath(folder);
            std::uniform_int_distribution<qint64> size(group.MinSize, group.MaxSize);
            for (int i = 0; i < group.Files; ++i) {
                // Incompressible content (nothing is compressed on the way anyway), written
                // in chunks: the children inherit nothing of this process's memory, but see
                // PeakResidentMiB.
                const QString name =
                    folder + QStringLiteral("/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
                QFile file(name);
                if (!file.open(QIODevice::WriteOnly))
                    Fail(QStringLiteral("cannot write ") + name);
                TSha256 digest;
                qint64 fileBytes = 0;
                QByteArray chunk(MiB, Qt::Uninitialized);
                for (qint64 left = size(random); left > 0; left -= chunk.size()) {
                    chunk.resize(std::min(left, MiB));
                    for (qsizetype k = 0; k < chunk.size(); k += 8) {
                        const quint64 word = random();
                        std::memcpy(chunk.data() + k, &word,
                                    size_t(std::min<qsizetype>(8, chunk.size() - k)));
                    }
                    if (file.write(chunk) != chunk.size())
                        Fail(QStringLiteral("cannot write ") + name);
                    digest.Add(chunk);
                    fileBytes += chunk.size();
                }
                bytes += fileBytes;
                const QByteArray relative = QStringLiteral("%1/%2/f%3.bin")
                                                .arg(FolderOf(*set), QLatin1String(group.Folder))
                                                .arg(i, 4, 10, QLatin1Char('0'))
                                                .toUtf8();
                sizes += "# size " + QByteArray::number(fileBytes) + ' ' + relative + '\n';
                digests += digest.Final().toHex() + "  " + relative + '\n';
            }
        }
        SetBytes[set->Name] = bytes;
    }
    SignDistribution(sizes + digests);
}

void WriteServerConfig()
{
    WriteFile(RootPath(QStringLiteral("resources.xml")), ResourceDescription().toUtf8());
    WriteFile(RootPath(QStringLiteral("refserver.ini")),
              "[server]\nport=0\nlog=server.log\n[users]\nnobody=\n[resources]\n"
              "description=resources.xml\n[distribution]\nfolder=dist\n");
}

pid_t Spawn(const std::vector<std::string>& AArguments, const posix_spawn_file_actions_t* AActions)
{
    std::vector<char*> argv;
    for (const std::string& argument : AArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], AActions, nullptr, argv.data(), environ) != 0)
        Fail(QStringLiteral("cannot start ") + QString::fromStdString(AArguments[0]));
    return pid;
}

void RunQuietly(const std::vector<std::string>& AArguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = Spawn(AArguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(QStringLiteral("%1 failed (the minisign program signs the distribution)")
                 .arg(QString::fromStdString(AArguments[0])));
}

// Starts the server with its CORBA front-end; its stdout (a line per request) goes to a file.
void StartServer()
{
    Server = std::make_unique<TRefServerHarness>();
    TRefServerLaunch launch;
    launch.Program = QStringLiteral(REFSERVER_PROGRAM);
    launch.Corba = true;
    QString error;
    if (!Server->StartProcess(RootPath(QStringLiteral("refserver.ini")), launch, error))
        Fail(error);
}

// Also on the way out through Fail: no server left running, no temporary folder left behind.
void CleanUp()
{
    Server.reset();
    Root.reset();
}

struct TRun
{
    double Seconds = 0;          // the child's timed transfer
    double CpuSeconds = 0;       // the child's user + system time, start-up and session included
    double PeakMiB = 0;          // the child's peak resident set size (VmHWM at its end)
    double ServerCpuSeconds = 0; // the server's user + system time during the child's life
    double CompareSeconds = 0;   // the baseline's compare_files exchange (0 for the engine)
};

// The server process's user + system time so far.
double ServerCpuSeconds()
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(Server->ProcessId()));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Fields 14 and 15 (utime, stime), counted after the command name in parentheses.
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

TRun RunChildProcess(TTool ATool, const TSet& ASet, const QString& AClient)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        Fail(QStringLiteral("no pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int port = ATool == toolEngineCorba ? Server->CorbaPort() : Server->Port();
    const pid_t pid = Spawn({"/proc/self/exe", "--child", ToolNames[ATool], std::to_string(port),
                             ASet.Name, AClient.toStdString()},
                            &actions);
    posix_spawn_file_actions_destroy(&actions);
    const double serverCpu = ServerCpuSeconds();
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            output.append(buffer, size_t(got));
    }
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(QStringLiteral("the %1 child failed").arg(QLatin1String(ToolNames[ATool])));
    TRun run;
    run.ServerCpuSeconds = ServerCpuSeconds() - serverCpu;
    if (std::sscanf(output.c_str(), "%lf %lf %lf", &run.Seconds, &run.PeakMiB,
                    &run.CompareSeconds) < 2)
        Fail(QStringLiteral("the %1 child answered \"%2\"")
                 .arg(QLatin1String(ToolNames[ATool]), QString::fromStdString(output)));
    run.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

bool SameContent(const QString& AFirst, const QString& ASecond)
{
    QFile first(AFirst);
    QFile second(ASecond);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd())
        if (first.read(MiB) != second.read(MiB))
            return false;
    return true;
}

// Whether the client folder holds exactly the set's files with their content.
bool ClientMatches(const TSet& ASet, const QString& AClient)
{
    for (const TGroup& group : ASet.Groups) {
        const QString relative = QStringLiteral("%1/%2").arg(FolderOf(ASet), group.Folder);
        const QStringList names =
            QDir(AClient + QLatin1Char('/') + relative).entryList(QDir::Files);
        if (names.size() != group.Files)
            return false;
        for (const QString& name : names)
            if (!SameContent(RootPath(QStringLiteral("dist/") + relative + QLatin1Char('/') + name),
                             AClient + QLatin1Char('/') + relative + QLatin1Char('/') + name))
                return false;
    }
    return true;
}

// Every run by "set/tool".
std::map<std::string, std::vector<TRun>> Runs;

void BM_ServerUpdate(benchmark::State& AState, const TSet* ASet, TTool ATool)
{
    const QString client =
        RootPath(QStringLiteral("client_%1_%2").arg(FolderOf(*ASet), ToolNames[ATool]));
    const double mib = double(SetBytes[ASet->Name]) / MiB;
    for (auto _ : AState) {
        QDir(client).removeRecursively();
        QDir().mkpath(client);
        const TRun run = RunChildProcess(ATool, *ASet, client);
        AState.SetIterationTime(run.Seconds);
        if (!ClientMatches(*ASet, client)) {
            AState.SkipWithError("the client folder differs from the distribution");
            break;
        }
        Runs[std::string(ASet->Name) + '/' + ToolNames[ATool]].push_back(run);
        AState.counters["MiB/s"] = mib / run.Seconds;
        AState.counters["peak_MiB"] = run.PeakMiB;
        AState.counters["child_cpu_s"] = run.CpuSeconds;
        AState.counters["server_cpu_s"] = run.ServerCpuSeconds;
    }
    QDir(client).removeRecursively();
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// The medians of each figure over a set's runs with a tool; false when there are none.
bool Medians(const TSet& ASet, TTool ATool, TRun& AMedian, size_t& ACount)
{
    const auto found = Runs.find(std::string(ASet.Name) + '/' + ToolNames[ATool]);
    if (found == Runs.end() || found->second.empty())
        return false;
    const auto median = [&found](double TRun::*AField) {
        std::vector<double> values;
        for (const TRun& run : found->second)
            values.push_back(run.*AField);
        return Median(values);
    };
    AMedian.Seconds = median(&TRun::Seconds);
    AMedian.CpuSeconds = median(&TRun::CpuSeconds);
    AMedian.PeakMiB = median(&TRun::PeakMiB);
    AMedian.ServerCpuSeconds = median(&TRun::ServerCpuSeconds);
    AMedian.CompareSeconds = median(&TRun::CompareSeconds);
    ACount = found->second.size();
    return true;
}

void PrintSummary(const std::string& ALoad)
{
    std::printf("\nLoad at start (/proc/loadavg): %s\n", ALoad.c_str());
    std::printf(
        "Baseline \"curl\": libcurl posting the engine's own requests (compare_files, then "
        "get_file\nin parts of %d bytes) as the same bytes (same body, headers, TRUST_CODE and "
        "zip_result)\non one kept-alive handle to the same server process; it inflates "
        "compressed answers with\nzlib, finds the base64 text by string search, decodes it and "
        "appends it to the file (no\nDOM, no staging, no CRC check). Hashing on: the "
        "distribution is a signed release; the engine\nverifies it and hashes what it writes, "
        "the baseline fetches the release files too and\nhashes every file it writes (SHA-256). "
        "\"engine\"/\"curl\": "
        "the connection's default compression\n(on); \"_plain\": ClientCompression and "
        "ServerCompression FALSE. Every run is a child\nprocess; times are its transfer only, "
        "CPU is the whole child (start-up and session too).\n",
        TUpdateFromServer::MaxPartSize);

    std::printf("\n%-9s %-12s %4s %7s %9s %8s %11s %12s %9s\n", "set", "tool", "runs", "MiB",
                "median s", "MiB/s", "child cpu s", "server cpu s", "peak MiB");
    for (const TSet* set : Sets) {
        for (int tool = toolEngine; tool <= toolEngineCorba; ++tool) {
            TRun median;
            size_t count = 0;
            if (!Medians(*set, static_cast<TTool>(tool), median, count))
                continue;
            const double mib = double(SetBytes[set->Name]) / MiB;
            std::printf("%-9s %-12s %4zu %7.1f %9.3f %8.1f %11.3f %12.3f %9.1f\n", set->Name,
                        ToolNames[tool], count, mib, median.Seconds, mib / median.Seconds,
                        median.CpuSeconds, median.ServerCpuSeconds, median.PeakMiB);
        }
    }

    size_t count = 0;
    for (const auto& [engineTool, curlTool] :
         {std::pair(toolEngine, toolCurl), std::pair(toolEnginePlain, toolCurlPlain)}) {
        TRun engine, curl;
        if (!Medians(Mixed100, engineTool, engine, count) ||
            !Medians(Mixed100, curlTool, curl, count))
            continue;
        std::printf("\nMIXED100 %s vs %s (medians): throughput ratio %.2fx, child CPU ratio "
                    "%.2fx;\n  the baseline's compare_files exchange took %.3f s of its %.3f s "
                    "(the engine's time holds the same exchange)\n",
                    ToolNames[engineTool], ToolNames[curlTool], curl.Seconds / engine.Seconds,
                    engine.CpuSeconds / curl.CpuSeconds, curl.CompareSeconds, curl.Seconds);
    }

    TRun http, corba;
    if (Medians(Mixed100, toolEngine, http, count) &&
        Medians(Mixed100, toolEngineCorba, corba, count))
        std::printf("\nMIXED100 engine_corba vs engine (medians): the update over IIOP takes "
                    "%.2fx the time over the socket HTTP back-end; child CPU ratio %.2fx, "
                    "server CPU ratio %.2fx\n",
                    corba.Seconds / http.Seconds, corba.CpuSeconds / http.CpuSeconds,
                    corba.ServerCpuSeconds / http.ServerCpuSeconds);

    std::printf("\nEngine peak RSS by update size (the child process's VmHWM at its end):\n");
    TRun tiny;
    const bool haveTiny = Medians(Tiny, toolEngine, tiny, count);
    for (const TSet* set : {&Tiny, &Single5, &Single50, &Mixed10, &Mixed100}) {
        TRun run;
        if (!Medians(*set, toolEngine, run, count))
            continue;
        std::printf("  %-9s %7.1f MiB of content  peak %7.1f MiB", set->Name,
                    double(SetBytes[set->Name]) / MiB, run.PeakMiB);
        if (haveTiny)
            std::printf("  (%+.1f MiB over the 1 KiB update)", run.PeakMiB - tiny.PeakMiB);
        std::printf("\n");
    }
}

std::string LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString()
                                          : std::string("unknown");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);

    QCoreApplication application(argc, argv);
    // Our own option: how often the engine and the baseline each update the 100 MiB with the
    // default compression (the runs without compression and the memory runs happen once).
    int repetitions = 3;
    std::vector<char*> arguments{argv[0], nullptr};
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    arguments[1] = interleaving;
    const char repetitionsOption[] = "--server_update_repetitions=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], repetitionsOption, sizeof repetitionsOption - 1) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + sizeof repetitionsOption - 1));
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    const std::string load = LoadAverage();

    Root = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                           QStringLiteral("/bench_server_update_XXXXXX"));
    if (!Root->isValid())
        Fail(QStringLiteral("no temporary folder"));
    // The children's registry, user data and download cache stay in the temporary folder.
    qputenv("XDG_CONFIG_HOME", RootPath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", RootPath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", RootPath(QStringLiteral("cache")).toUtf8());
    // The engine's children check the signed release; the baseline ignores the trust file.
    qputenv("CLIENTUPDATER_TRUST_FILE", RootPath(QStringLiteral("keys/trusted-keys")).toUtf8());
    // The CORBA runs find the stand-in server-interface library there.
    qputenv("UPDATER_DESIGN_FOLDER", CORBA_SERVINTF_FOLDER);
    std::atexit(CleanUp);
    BuildDistribution();
    WriteServerConfig();
    StartServer();

    // The engine and the baseline over 100 MiB, interleaved; the engine alone over the sizes
    // that show its peak memory.
    const auto add = [](const TSet& ASet, TTool ATool, int ARepetitions) {
        benchmark::RegisterBenchmark(
            (std::string("BM_ServerUpdate/") + ASet.Name + '/' + ToolNames[ATool]).c_str(),
            BM_ServerUpdate, &ASet, ATool)
            ->Iterations(1)
            ->Repetitions(ARepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add(Mixed100, toolEngine, repetitions);
    add(Mixed100, toolCurl, repetitions);
    add(Mixed100, toolEngineCorba, repetitions);
    add(Mixed100, toolEnginePlain, 1);
    add(Mixed100, toolCurlPlain, 1);
    for (const TSet* set : {&Tiny, &Single5, &Single50, &Mixed10})
        add(*set, toolEngine, 1);

    benchmark::RunSpecifiedBenchmarks();
    PrintSummary(load);
    benchmark::Shutdown();
    CleanUp();
    return 0;
}
