/*
 * Serves the three CORBA objects from an omniORB ORB bound to the loopback address and turns every
 * call into a TRefRequest for the shared core. TDispatcher builds each request, runs
 * TRefServerCore::Handle, and converts any status other than 200, as well as a hung reply, into
 * AppServer::Refused. The servant classes only map IDL operations to core method names and convert
 * between C strings, octet sequences and QByteArray. TImpl owns the stop flag, the dispatcher, the
 * servants and the ORB. Start activates the servants under fixed object keys, and Stop raises the
 * stop flag so that held calls return before the ORB shuts down.
 */
#include "RefServerCorba.h"

#include "RefServerCore.h"

#include "common/Exceptions.h"

#include <ServerObjects.hh>

#include <QByteArray>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The core appends " via=" and this name to the method in each request log line.
const QString FrontEndName = QStringLiteral("corba");
// Every object's server_name answers this text, so a client cannot tell the three objects apart by
// it.
const char* const ServerName = "reference application server (CORBA front-end)";
// Answers of the file tasks run to several megabytes; omniORB refuses messages above 2 MiB by
// default. The client's own limits bound what it accepts.
const char* const MaxMessageSize = "268435456";

// A free port on 127.0.0.1, as the system hands out for port 0.
int FreeLoopbackPort()
{
    // Returns -1 when socket, bind or getsockname fails; Start treats any port of 0 or less as
    // having no free port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The zeroed port field asks bind for any free port, which getsockname then reports in host
    // byte order.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The caller hands the new sequence to the ORB as the operation's result. An empty array gives a
// sequence of length 0, and nothing is copied into it.
AppServer::Octets* ToOctets(const QByteArray& ABytes)
{
    auto* result = new AppServer::Octets(CORBA::ULong(ABytes.size()));
    result->length(CORBA::ULong(ABytes.size()));
    if (!ABytes.isEmpty())
        std::memcpy(result->get_buffer(), ABytes.constData(), size_t(ABytes.size()));
    return result;
}

// Reads exactly length() bytes, so zero bytes inside a task survive, unlike the char* paths of
// start_job.
QByteArray FromOctets(const AppServer::Octets& AOctets)
{
    return QByteArray(reinterpret_cast<const char*>(AOctets.get_buffer()),
                      qsizetype(AOctets.length()));
}

// The requests of one front-end, turned into core requests.
class TDispatcher
{
public:
    // The stop flag is shared with TImpl. Stop sets it so that the wait loop in Call can end.
    TDispatcher(TRefServerCore& ACore, std::atomic<bool>& AStopping)
        : FCore(ACore), FStopping(AStopping)
    {}

    // The core's answer to AMethod; AppServer::Refused for a status other than 200.
    QByteArray Call(CORBA::ULong ASession, const QString& AMethod,
                    const QMap<QString, QString>& AParams, const QByteArray* ABody = nullptr)
    {
        TRefRequest request;
        request.FrontEnd = FrontEndName;
        request.Method = AMethod;
        // Session 0 means no session. Any other number is resolved from its low 32 bits to the
        // full session number, then passed as decimal text because Handle parses SessionID from
        // text.
        request.SessionID =
            ASession == 0 ? QString() : QString::number(FCore.Sessions().ResolveLow32(ASession));
        request.Params = AParams;
        // Only the task methods pass a body. TaskInBody makes HandleJobTask read the task from
        // Body instead of the "task" parameter.
        if (ABody) {
            request.TaskInBody = true;
            request.Body = *ABody;
        }
        TRefReply reply;
        try {
            reply = FCore.Handle(request);
        } catch (const std::exception& E) {
            // Exceptions that escape the core reach the client as status 500, with the exception
            // text after "Internal server error: ".
            throw AppServer::Refused(
                500, (QByteArray("Internal server error: ") + E.what()).constData());
        }
        // A silent server holds the call until it stops.
        while (reply.Hang && !FStopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag is set only by Stop, so a reply still marked Hang here means the ORB is going
        // down.
        if (reply.Hang)
            throw AppServer::Refused(503, "The server stopped");
        // For example, a malformed job number becomes Refused(400, "Malformed job number").
        if (reply.Status != 200)
            throw AppServer::Refused(reply.Status, reply.Body.constData());
        return reply.Body;
    }

private:
    TRefServerCore& FCore;
    std::atomic<bool>& FStopping;
};

// Sends the job number as decimal text under job_id, the form ParseJobID in the core reads; for
// example, 7 becomes "7".
QMap<QString, QString> JobParams(CORBA::Long AJob)
{
    return {{QStringLiteral("job_id"), QString::number(AJob)}};
}

// Makes no core call: ping and server_name are answered here, without any session.
class TSessionProvider final : public POA_AppServer::SessionProvider
{
public:
    void ping() override {}
    char* server_name() override { return CORBA::string_dup(ServerName); }
};

class TDataSetProvider final : public POA_AppServer::DataSetProvider
{
public:
    explicit TDataSetProvider(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}
    void ping() override {}
    char* server_name() override { return CORBA::string_dup(ServerName); }
    char* get_metadata(CORBA::ULong ASession, const char* AProvider) override
    {
        // string_dup hands the ORB its own copy of the core's answer text, which the ORB frees
        // after sending it.
        return CORBA::string_dup(
            FDispatcher
                .Call(ASession, QStringLiteral("get_metadata"),
                      {{QStringLiteral("provider_name"), QString::fromUtf8(AProvider)}})
                .constData());
    }

private:
    TDispatcher& FDispatcher;
};

class TTransactEngine final : public POA_AppServer::TransactEngine
{
public:
    explicit TTransactEngine(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}
    void ping() override {}
    char* server_name() override { return CORBA::string_dup(ServerName); }
    AppServer::Octets* process_job(CORBA::ULong ASession, const AppServer::Octets& ATask) override
    {
        const QByteArray task = FromOctets(ATask);
        // Both the task and the answer travel as octets, so a compressed task or a compressed
        // answer passes through unchanged.
        return ToOctets(FDispatcher.Call(ASession, QStringLiteral("job_process"), {}, &task));
    }
    char* start_job(CORBA::ULong ASession, const char* ATask) override
    {
        // The task and the answer are C strings here; the answer is the JOB element that carries
        // the new job number.
        const QByteArray task(ATask);
        return CORBA::string_dup(
            FDispatcher.Call(ASession, QStringLiteral("job_start"), {}, &task).constData());
    }
    char* job_status(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        return CORBA::string_dup(
            FDispatcher.Call(ASession, QStringLiteral("job_get_status"), JobParams(AJob))
                .constData());
    }
    char* cancel_job(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        return CORBA::string_dup(
            FDispatcher.Call(ASession, QStringLiteral("job_cancel"), JobParams(AJob)).constData());
    }
    AppServer::Octets* fetch_job(CORBA::ULong ASession, CORBA::Long AJob) override
    {
        // Returns octets because a fetched body may be a compressed payload.
        return ToOctets(FDispatcher.Call(ASession, QStringLiteral("job_fetch"), JobParams(AJob)));
    }

private:
    TDispatcher& FDispatcher;
};

} // namespace

// The member order matters: Stopping and Dispatcher are declared before the members that take
// references to them, so they are built first.
struct TRefCorbaFrontEnd::TImpl
{
    explicit TImpl(TRefServerCore& ACore)
        : Dispatcher(ACore, Stopping), DataSets(Dispatcher), Engine(Dispatcher)
    {}

    std::atomic<bool> Stopping{false};
    TDispatcher Dispatcher;
    TSessionProvider Sessions;
    TDataSetProvider DataSets;
    TTransactEngine Engine;
    // Stays nil while the front-end is not running; Start and Stop test it.
    CORBA::ORB_var Orb;
};

TRefCorbaFrontEnd::TRefCorbaFrontEnd(TRefServerCore& ACore) : FImpl(std::make_unique<TImpl>(ACore))
{}

TRefCorbaFrontEnd::~TRefCorbaFrontEnd()
{
    // Shuts the ORB down while the servants it dispatches to still exist.
    Stop();
}

int TRefCorbaFrontEnd::Start(int APort)
{
    if (!CORBA::is_nil(FImpl->Orb))
        throw Exception(QStringLiteral("The CORBA front-end is already running"));
    // A port is chosen here rather than left to the ORB, so that Start can return the port it
    // listens on.
    const int port = APort == 0 ? FreeLoopbackPort() : APort;
    if (port <= 0)
        throw Exception(QStringLiteral("No free port for the CORBA front-end"));
    const QByteArray endPoint = "giop:tcp:127.0.0.1:" + QByteArray::number(port);
    // The table ends with a pair of null pointers.
    const char* options[][2] = {
        {"endPoint", endPoint.constData()}, {"giopMaxMsgSize", MaxMessageSize}, {nullptr, nullptr}};
    try {
        // With argc 0 and no argv, the ORB takes its options only from the table above.
        int argc = 0;
        FImpl->Orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
        // The INS POA gives its objects the keys they are activated with, so that a corbaloc
        // address names them.
        CORBA::Object_var object = FImpl->Orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
        // Each name becomes its object's key, so corbaloc addresses ending in /SessionProvider,
        // /DataSetProvider and /TransactEngine reach these servants.
        const std::pair<const char*, PortableServer::Servant> servants[] = {
            {"SessionProvider", &FImpl->Sessions},
            {"DataSetProvider", &FImpl->DataSets},
            {"TransactEngine", &FImpl->Engine}};
        for (const auto& [name, servant] : servants) {
            PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(name);
            poa->activate_object_with_id(id, servant);
        }
        PortableServer::POAManager_var manager = poa->the_POAManager();
        // Incoming calls are dispatched only once the manager is active.
        manager->activate();
    } catch (const CORBA::Exception& E) {
        // Destroys a partly set-up ORB and resets Orb to nil, so that a later Start can try again.
        Stop();
        throw Exception(QStringLiteral("The CORBA front-end cannot listen on 127.0.0.1:%1: %2")
                            .arg(port)
                            .arg(QString::fromLatin1(E._name())));
    }
    return port;
}

void TRefCorbaFrontEnd::Stop()
{
    // A nil ORB means the front-end is not running, which makes repeated calls harmless.
    if (CORBA::is_nil(FImpl->Orb))
        return;
    // The flag must be raised before shutdown(true), which waits for calls in progress; otherwise
    // a Silent call held in TDispatcher::Call would never end.
    FImpl->Stopping = true;
    try {
        FImpl->Orb->shutdown(true);
        FImpl->Orb->destroy();
    } catch (const CORBA::Exception&) {
        // Shutting down: nothing left to serve the error to.
    }
    FImpl->Orb = CORBA::ORB::_nil();
    // The flag is cleared so that calls served after a later Start are not cut short.
    FImpl->Stopping = false;
}
