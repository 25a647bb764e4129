#include "common/KsComObj.h"

#include "common/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// An absurd class count means the descriptor is garbage; refuse it rather than read on.
constexpr std::uint32_t MaxTypeLibClasses = 65536;

struct TClassRegistry
{
    std::shared_mutex Lock;
    // Upper-cased "LIBRARY.CLASS" -> class identifier.
    QHash<QString, CLSID> ClassNames;
    // Class identifier text -> absolute library path.
    QHash<QString, QString> ClassLibraries;
};

TClassRegistry& ClassRegistry()
{
    static TClassRegistry registry;
    return registry;
}

// A dlopen handle closed on scope exit (for type-library reads only: creation keeps its
// libraries loaded).
class TLibraryCloser
{
public:
    explicit TLibraryCloser(void* AHandle) : FHandle(AHandle) {}
    ~TLibraryCloser()
    {
        if (FHandle)
            dlclose(FHandle);
    }
    TLibraryCloser(const TLibraryCloser&) = delete;
    TLibraryCloser& operator=(const TLibraryCloser&) = delete;

private:
    void* FHandle;
};

QString LastDlError()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown loader error");
}

// The absolute path the loader is given: never a bare name, so the loader's search path
// (LD_LIBRARY_PATH, rpath, system folders) is never searched.
QString AbsoluteLibraryPath(const QString& AFileName)
{
    return QFileInfo(AFileName).absoluteFilePath();
}

// 0 when APath is a regular file (symbolic links followed), else the errno that tells why not.
// Checked before dlopen so that a FIFO or device named by mistake is never opened.
int CheckRegularFile(const QString& APath)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(APath).constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return ENOEXEC;
    return 0;
}

void* OpenLibrary(const QString& AAbsolutePath)
{
    dlerror();
    return dlopen(QFile::encodeName(AAbsolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
}

[[noreturn]] void RaiseTypeLibError(const QString& AFileName, const QString& AReason)
{
    throw EOleSysError(
        QStringLiteral("Error loading type library/DLL \"%1\": %2").arg(AFileName, AReason),
        TYPE_E_CANTLOADLIBRARY);
}

// The system error form for a loader failure that errno does not describe.
[[noreturn]] void RaiseLoaderError(int AErrorCode, const QString& AReason)
{
    throw EOSError(QStringLiteral("System Error. Code: %1. %2").arg(AErrorCode).arg(AReason),
                   AErrorCode);
}

struct TTypeLibEntry
{
    QString Name;
    CLSID ClassID;
};

// Reads and checks the descriptor while the library is loaded; copies everything kept.
std::vector<TTypeLibEntry> ReadTypeLib(const QString& AFileName, const TTypeLibInfo* AInfo)
{
    if (!AInfo)
        RaiseTypeLibError(AFileName, QStringLiteral("the type library descriptor is null"));
    if (AInfo->Version != TypeLibInfoVersion)
        RaiseTypeLibError(AFileName,
                          QStringLiteral("unsupported descriptor version %1").arg(AInfo->Version));
    if (!AInfo->LibraryName || !*AInfo->LibraryName)
        RaiseTypeLibError(AFileName, QStringLiteral("the type library has no name"));
    if (AInfo->ClassCount > MaxTypeLibClasses || (AInfo->ClassCount > 0 && !AInfo->Classes))
        RaiseTypeLibError(AFileName, QStringLiteral("invalid class list"));
    const QString libraryName = QString::fromUtf8(AInfo->LibraryName);
    std::vector<TTypeLibEntry> entries;
    entries.reserve(AInfo->ClassCount);
    for (std::uint32_t i = 0; i < AInfo->ClassCount; ++i) {
        const TTypeLibClass& item = AInfo->Classes[i];
        if (!item.Name || !*item.Name)
            RaiseTypeLibError(AFileName, QStringLiteral("class %1 has no name").arg(i));
        entries.push_back(
            {(libraryName + QLatin1Char('.') + QString::fromUtf8(item.Name)).toUpper(),
             item.ClassID});
    }
    return entries;
}

// Folder and mask normalisation: "\" and "/" both separate, doubled separators collapse, and
// trailing ones go while at least two characters remain.
QString NormalizeLibraryPath(const QString& APath)
{
    QString path = APath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString result;
    result.reserve(path.size());
    for (const QChar c : path)
        if (c != QLatin1Char('/') || !result.endsWith(QLatin1Char('/')))
            result.append(c);
    while (result.size() >= 2 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool HasWildcards(const QString& AText)
{
    return AText.contains(QLatin1Char('*')) || AText.contains(QLatin1Char('?')) ||
           AText.contains(QLatin1Char('['));
}

QString CreationErrorSuffix(const CLSID& AClassID, const QString& AFileName)
{
    return QStringLiteral("\r\rОшибка при создании COM-объекта:\rБиблиотека: ") + AFileName +
           QStringLiteral("\rКласс: ") + GUIDToString(AClassID);
}

TComPtr<IUnknown> CreateFromLibrary(const CLSID& AClassID, const QString& AFileName)
{
    const QString path = AbsoluteLibraryPath(AFileName);
    if (const int error = CheckRegularFile(path))
        RaiseOSError(error);
    // dlopen hands back the same module when the process has loaded it already. The handle is
    // never closed: objects of the library may live until the process ends.
    void* handle = OpenLibrary(path);
    if (!handle)
        RaiseLoaderError(ENOEXEC, LastDlError());
    dlerror();
    auto getClassObject =
        reinterpret_cast<TDllGetClassObject>(dlsym(handle, DllGetClassObjectName));
    if (!getClassObject)
        RaiseLoaderError(ENOENT, LastDlError());

    TComPtr<IClassFactory> factory;
    const HRESULT factoryResult =
        getClassObject(&AClassID, &IID_IClassFactory, factory.ReleaseAndGetAddressOf());
    if (Failed(factoryResult) || !factory)
        throw EOleSysError(QStringLiteral("Не найдена подходящая class factory. Возможно, класс "
                                          "неправильно зарегистрирован"),
                           Failed(factoryResult) ? factoryResult : E_POINTER);

    TComPtr<IUnknown> object;
    OleCheck(factory->CreateInstance(nullptr, IID_IUnknown, object.ReleaseAndGetAddressOf()));
    if (!object)
        OleCheck(E_POINTER);
    return object;
}

} // namespace

QString GUIDToString(const GUID& AGuid)
{
    return QString::fromLatin1(FormatGUID(AGuid).data());
}

GUID StringToGUID(const QString& AText)
{
    GUID result = {};
    const QByteArray text = AText.toLatin1();
    // toLatin1 maps characters outside Latin-1 to "?", which the parser refuses.
    if (!TryParseGUID(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                      result))
        throw EOleSysError(QStringLiteral("Invalid class string"), CO_E_CLASSSTRING);
    return result;
}

namespace {

// The classes of the type library of the file at the absolute path APath; the library is
// closed again. Raises as RegisterTypeLibrary.
std::vector<TTypeLibEntry> ReadTypeLibFile(const QString& APath)
{
    if (const int error = CheckRegularFile(APath))
        RaiseTypeLibError(APath, QString::fromLocal8Bit(std::strerror(error)));
    void* handle = OpenLibrary(APath);
    if (!handle)
        RaiseTypeLibError(APath, LastDlError());
    const TLibraryCloser closer(handle);
    dlerror();
    auto getTypeLibInfo =
        reinterpret_cast<TDllGetTypeLibInfo>(dlsym(handle, DllGetTypeLibInfoName));
    if (!getTypeLibInfo)
        RaiseTypeLibError(APath, LastDlError());
    return ReadTypeLib(APath, getTypeLibInfo());
}

} // namespace

void CheckTypeLibraryFile(const QString& AFileName)
{
    ReadTypeLibFile(AbsoluteLibraryPath(AFileName));
}

void RegisterTypeLibrary(const QString& AFileName)
{
    const QString path = AbsoluteLibraryPath(AFileName);
    const std::vector<TTypeLibEntry> entries = ReadTypeLibFile(path);

    TClassRegistry& registry = ClassRegistry();
    const std::unique_lock lock(registry.Lock);
    for (const TTypeLibEntry& entry : entries) {
        registry.ClassNames.insert(entry.Name, entry.ClassID);
        registry.ClassLibraries.insert(GUIDToString(entry.ClassID), path);
    }
}

void RegisterLibraryFiles(const QString& AFolder, const QString& AMask)
{
    QString folder = NormalizeLibraryPath(AFolder);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString pattern = folder + NormalizeLibraryPath(AMask);
    const qsizetype slash = pattern.lastIndexOf(QLatin1Char('/'));
    QString directory = slash < 0 ? QStringLiteral(".") : pattern.left(slash + 1);
    QString name = pattern.mid(slash + 1);
    // Wildcards apply to the last level only; a folder part holding them names no folder.
    if (name.isEmpty() || HasWildcards(directory))
        return;
    if (name == QLatin1String("*.*"))
        name = QStringLiteral("*");

    const QDir dir(directory);
    const QStringList matches =
        dir.entryList(QStringList{name}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : matches)
        RegisterTypeLibrary(dir.absoluteFilePath(entry));
}

bool FindClassLibrary(const CLSID& AClassID, QString& AFileName)
{
    TClassRegistry& registry = ClassRegistry();
    const std::shared_lock lock(registry.Lock);
    const auto it = registry.ClassLibraries.constFind(GUIDToString(AClassID));
    if (it == registry.ClassLibraries.constEnd())
        return false;
    AFileName = it.value();
    return true;
}

CLSID GetClassID(const QString& AClassName)
{
    TClassRegistry& registry = ClassRegistry();
    {
        const std::shared_lock lock(registry.Lock);
        const auto it = registry.ClassNames.constFind(AClassName.toUpper());
        if (it != registry.ClassNames.constEnd())
            return it.value();
    }
    throw EOleSysError(QStringLiteral("Класс ") + AClassName +
                           QStringLiteral(" не зарегистрирован."),
                       REGDB_E_CLASSNOTREG);
}

TComPtr<IUnknown> CreateClassObject(const CLSID& AClassID)
{
    QString fileName;
    if (FindClassLibrary(AClassID, fileName))
        return CreateObjectFromLibrary(AClassID, fileName);
    // No system class registration exists to fall back to.
    throw EOleSysError(QStringLiteral("Класс ") + GUIDToString(AClassID) +
                           QStringLiteral(" не зарегистрирован."),
                       REGDB_E_CLASSNOTREG);
}

TComPtr<IUnknown> CreateClassObjectByName(const QString& AClassName)
{
    return CreateClassObject(GetClassID(AClassName));
}

TComPtr<IUnknown> CreateObjectFromLibrary(const CLSID& AClassID, const QString& AFileName)
{
    try {
        return CreateFromLibrary(AClassID, AFileName);
    } catch (Exception& e) {
        // Same exception object, so its class and error code survive the added context.
        e.SetMessage(e.Message() + CreationErrorSuffix(AClassID, AFileName));
        throw;
    }
}
