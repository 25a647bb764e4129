// "compare_files" and "get_file": the update of the client's files from the server.
//
// compare_files receives the client's inventory (FILE container: NAME, SIZE, TIME, CRC) and the
// requested resources (RESOURCE container: NAME). The distribution's inventory for the masks of
// those resources (from the configured resource description) is compared with it by CRC-32:
//   <CLIENTUPDATE><FILES>
//     <FILE action="copy" NAME="\sub\name" CRC="<unsigned CRC-32>"/>   new or changed files
//     <FILE action="delete" NAME="\name"/>                             client files not served
//   </FILES></CLIENTUPDATE>
// copies first, then deletions, each in key order; NAMEs begin with "\". Only client files that
// the requested resources' masks match are the server's to delete.
//
// get_file hands out one part of a distribution file:
//   <CLIENTUPDATE part_size="N" finished="true|false" time="<ISO time>"><FILE>base64</FILE>
//   </CLIENTUPDATE>
// the part being at most max_size bytes from offset, read from the file without loading the rest.

#include "RefServerFault.h"
#include "RefServerTaskTable.h"

#include "common/DateTime.h"
#include "common/XmlHelpers.h"
#include "update/FileInventory.h"
#include "update/FileMask.h"
#include "update/FileOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// The most a client may ask for in one part; the updater asks for 100000 bytes.
constexpr qint64 MaxPartSize = 16 * 1024 * 1024;

const QString FileElement = QStringLiteral("FILE");
const QString ResourceElement = QStringLiteral("RESOURCE");

const TRefDistribution& CheckDistribution(const TRefTaskContext& AContext)
{
    const TRefDistribution& distribution = AContext.Config.Distribution;
    if (distribution.Folder.isEmpty())
        throw ERefServerFault(rscNoDistribution,
                              QStringLiteral("Дистрибутив клиента на сервере не настроен."));
    return distribution;
}

// A name as the client sends it ("\sub\name", "sub/name") as a distribution key ("sub\name").
QString KeyOf(QString AName)
{
    AName.replace(u'/', u'\\');
    while (AName.startsWith(u'\\'))
        AName.remove(0, 1);
    return AName;
}

// The PATH masks of the resources named in ANames (ignoring case), each once, in document order.
QStringList MasksOf(const QString& ADescription, const QStringList& ANames)
{
    QStringList masks;
    if (ADescription.isEmpty())
        return masks;
    const TXMLNode container = GetChildNode(LoadXMLNode(ADescription), ResourceElement);
    for (const TXMLNode& resource : ChildElements(container)) {
        QString name;
        if (resource.NodeName() != ResourceElement ||
            !ReadAttrStr(resource, QStringLiteral("NAME"), name) ||
            !ANames.contains(name, Qt::CaseInsensitive))
            continue;
        TXMLNode items;
        if (!FindChildNode(resource, QStringLiteral("ITEM"), items))
            continue;
        for (const TXMLNode& item : ChildElements(items)) {
            QString path;
            if (ReadAttrNotEmpty(item, QStringLiteral("PATH"), path) &&
                !masks.contains(path, Qt::CaseInsensitive))
                masks.append(path);
        }
    }
    return masks;
}

// Whether a key ("sub\\name") is matched by one of the masks, level by level.
bool KeyMatchesMasks(const QString& AKey, const QStringList& AMasks)
{
    const QStringList levels = AKey.split(u'\\', Qt::SkipEmptyParts);
    for (QString mask : AMasks) {
        mask.replace(u'/', u'\\');
        const QStringList parts = mask.split(u'\\', Qt::SkipEmptyParts);
        if (parts.size() != levels.size())
            continue;
        bool matches = true;
        for (qsizetype i = 0; matches && i < parts.size(); ++i)
            matches = MatchesFileMask(levels.at(i), parts.at(i));
        if (matches)
            return true;
    }
    return false;
}

// The client's CRC attribute as an unsigned 32-bit value (a signed spelling is accepted too);
// false when it is missing or not a number.
bool ReadClientCRC(const TXMLNode& AFile, quint32& ACRC)
{
    bool ok = false;
    const qint64 value = AFile.Attribute(QStringLiteral("CRC")).toString().toLongLong(&ok);
    ACRC = static_cast<quint32>(value);
    return ok;
}

TXMLNode CompareFiles(TRefTaskContext& AContext)
{
    const TRefDistribution& distribution = CheckDistribution(AContext);
    QStringList names;
    TXMLNode resources;
    if (FindChildNode(AContext.Task, ResourceElement, resources))
        for (const TXMLNode& resource : ChildElements(resources))
            names.append(resource.Attribute(QStringLiteral("NAME")).toString());

    // The client's files by case-folded key: CRC, or nothing when it sent none.
    QHash<QString, std::optional<quint32>> client;
    QStringList clientOrder;
    TXMLNode files;
    if (FindChildNode(AContext.Task, FileElement, files))
        for (const TXMLNode& file : ChildElements(files)) {
            const QString key = KeyOf(file.Attribute(QStringLiteral("NAME")).toString());
            if (key.isEmpty() || client.contains(key.toCaseFolded()))
                continue;
            quint32 crc = 0;
            client.insert(key.toCaseFolded(),
                          ReadClientCRC(file, crc) ? std::optional<quint32>(crc) : std::nullopt);
            clientOrder.append(key);
        }

    const QStringList masks = MasksOf(AContext.Config.ResourceDescription, names);
    TFilesList served;
    served.BuildFileList(masks, distribution.Folder);
    const TXMLNode answer = NewAnswer(AContext.Task);
    TXMLNode parent = answer;
    if (distribution.Hostile == TRefHostile::DeepNesting)
        for (int level = 0; level < DeepNestingLevels; ++level)
            parent = parent.AddChild(QStringLiteral("LEVEL"));
    const TXMLNode changes = parent.AddChild(QStringLiteral("FILES"));
    QSet<QString> servedKeys;
    int copies = 0;
    for (const auto& entry : served) {
        const QString folded = entry.Key.toCaseFolded();
        if (servedKeys.contains(folded))
            continue; // two masks matching one file
        servedKeys.insert(folded);
        const quint32 crc = entry.Data->CRC32();
        const auto found = client.constFind(folded);
        if (found != client.constEnd() && found->has_value() && **found == crc)
            continue;
        const TXMLNode file = changes.AddChild(FileElement);
        file.SetAttribute(QStringLiteral("action"), QStringLiteral("copy"));
        file.SetAttribute(QStringLiteral("NAME"), u'\\' + entry.Key);
        if (distribution.SendCRC)
            file.SetAttribute(QStringLiteral("CRC"), QString::number(crc));
        ++copies;
    }
    std::sort(clientOrder.begin(), clientOrder.end(), [](const QString& A, const QString& B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    });
    int deletions = 0;
    for (const QString& key : std::as_const(clientOrder)) {
        // Only files of the requested resources are the server's to delete.
        if (servedKeys.contains(key.toCaseFolded()) || !KeyMatchesMasks(key, masks))
            continue;
        const TXMLNode file = changes.AddChild(FileElement);
        file.SetAttribute(QStringLiteral("action"), QStringLiteral("delete"));
        file.SetAttribute(QStringLiteral("NAME"), u'\\' + key);
        ++deletions;
    }
    if (distribution.Hostile == TRefHostile::ManyFiles)
        for (qint64 i = 0; i < distribution.HostileSize; ++i) {
            const TXMLNode file = changes.AddChild(FileElement);
            file.SetAttribute(QStringLiteral("action"), QStringLiteral("keep"));
            file.SetAttribute(QStringLiteral("NAME"), QStringLiteral("\\f%1.dll").arg(i));
        }
    for (const auto& [action, name] : distribution.Inject) {
        const TXMLNode file = changes.AddChild(FileElement);
        file.SetAttribute(QStringLiteral("action"), action);
        file.SetAttribute(QStringLiteral("NAME"), name);
    }
    AContext.LogDetail = QStringLiteral("copy=%1 delete=%2").arg(copies).arg(deletions);
    return answer;
}

qint64 ReadFileRequestNumber(const TXMLNode& ATask, const QString& AName)
{
    bool ok = false;
    const qint64 value = ATask.Attribute(AName).toString().toLongLong(&ok);
    if (!ok || value < 0)
        throw ERefServerFault(rscBadFileRequest,
                              QStringLiteral("Неверный параметр %1 запроса файла.").arg(AName));
    return value;
}

TXMLNode GetFile(TRefTaskContext& AContext)
{
    const QString name = AContext.Task.Attribute(QStringLiteral("file_name")).toString();
    const QString offsetText = AContext.Task.Attribute(QStringLiteral("offset")).toString();
    AContext.LogDetail = QStringLiteral("file=%1 offset=%2").arg(name, offsetText);
    const TRefDistribution& distribution = CheckDistribution(AContext);
    const qint64 offset = ReadFileRequestNumber(AContext.Task, QStringLiteral("offset"));
    const qint64 maxSize = ReadFileRequestNumber(AContext.Task, QStringLiteral("max_size"));
    if (maxSize == 0 || maxSize > MaxPartSize)
        throw ERefServerFault(rscBadFileRequest,
                              QStringLiteral("Неверный параметр max_size запроса файла."));

    const QString key = KeyOf(name);
    const ERefServerFault notFound(rscFileNotFound,
                                   QStringLiteral("Файл '%1' не найден в дистрибутиве.").arg(name));
    // A name that climbs out of the distribution is no file of it.
    if (!IsKeyInsideFolder(key))
        throw notFound;
    const QString path = ResolveKeyPath(distribution.Folder, key);
    QFile file(path);
    if (!FileExists(path) || !file.open(QIODevice::ReadOnly))
        throw notFound;
    const qint64 size = file.size();
    if (offset > size && distribution.Hostile != TRefHostile::EndlessFile &&
        distribution.Hostile != TRefHostile::TinyParts)
        throw ERefServerFault(
            rscBadFileRequest,
            QStringLiteral("Смещение %1 за концом файла '%2'.").arg(offset).arg(name));
    TRefFilePart part;
    if (!file.seek(offset))
        throw ERefServerFault(rscBadFileRequest, file.errorString());
    part.Data = file.read(std::max<qint64>(0, std::min(maxSize, size - offset)));
    part.PartSize = part.Data.size();
    part.Finished = offset + part.PartSize >= size;
    if (distribution.PartDelayMs > 0)
        QThread::msleep(static_cast<unsigned long>(distribution.PartDelayMs));
    if (distribution.Hostile == TRefHostile::OversizedPart) {
        // Bytes that do not compress, so that the answer is as large on the wire.
        part.Data = QByteArray(qsizetype(distribution.HostileSize), Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (char& byte : part.Data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        part.PartSize = part.Data.size();
        part.Finished = true;
        AContext.LogDetail += QStringLiteral(" (oversized)");
    } else if (distribution.Hostile == TRefHostile::EndlessFile) {
        part.Data = QByteArray(qsizetype(maxSize), 'x');
        part.PartSize = part.Data.size();
        part.Finished = false;
        AContext.LogDetail += QStringLiteral(" (endless)");
    } else if (distribution.Hostile == TRefHostile::TinyParts) {
        part.Data = QByteArray(qsizetype(std::min(maxSize, distribution.HostileSize)), 't');
        part.PartSize = part.Data.size();
        part.Finished = false;
        AContext.LogDetail += QStringLiteral(" (tiny)");
    }
    if (PartFaultApplies(distribution, key, offset)) {
        ApplyPartFault(distribution.Corrupt, part);
        AContext.LogDetail += QStringLiteral(" (corrupted)");
    }

    const TXMLNode answer = NewAnswer(AContext.Task);
    answer.SetAttribute(QStringLiteral("part_size"), QString::number(part.PartSize));
    answer.SetAttribute(QStringLiteral("finished"),
                        part.Finished ? QStringLiteral("true") : QStringLiteral("false"));
    answer.SetAttribute(QStringLiteral("time"),
                        DateTimeToISO(QDateTimeToDateTime(
                            QFileInfo(path).fileTime(QFileDevice::FileModificationTime))));
    if (part.HasFileElement) {
        const TXMLNode data = answer.AddChild(FileElement);
        if (!part.Data.isEmpty())
            data.AddText(QString::fromLatin1(part.Data.toBase64()));
    }
    return answer;
}

} // namespace

void RegisterFileTasks(TRefTaskTable& ATable)
{
    ATable.Register(QStringLiteral("CLIENTUPDATE"), QStringLiteral("compare_files"),
                    TRefTaskTable::TAccess::Session, CompareFiles);
    ATable.Register(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_file"),
                    TRefTaskTable::TAccess::Session, GetFile);
}
