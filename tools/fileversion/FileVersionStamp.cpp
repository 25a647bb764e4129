// updater_fileversion: writes the C++ source that gives an executable its version information.
// The source holds the version block as a byte array placed in the ELF section ".fileversion",
// where TFileVersionInfo reads it. Used by the CMake function updater_stamp_version.
//
//   updater_fileversion <output.cpp> <version> [--product-version <version>]
//                       [--translation <llllcccc>] [--string <key> <value>]...
//
// A version has one to four numbers from 0 to 65535 ("10.2.3.4456"; missing ones are 0). The
// translation is the string table's language and code page in hexadecimal (default "040904b0").
// The strings "FileVersion" and "ProductVersion" are filled from the versions unless given.
// Arguments are UTF-8. The output is rewritten only when its content changes.

#include "common/Exceptions.h"
#include "common/VersionResource.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <cstdio>

namespace {

struct TStampOptions
{
    QString Output;
    quint32 FileVersion[2] = {0, 0};
    quint32 ProductVersion[2] = {0, 0};
    QString FileVersionText;
    QString ProductVersionText;
    quint16 Language = 0x0409;
    quint16 CodePage = 1200;
    QList<TVersionString> Strings;
};

[[noreturn]] void Fail(const QString& AMessage)
{
    throw Exception(AMessage);
}

// Parses "a[.b[.c[.d]]]" into the two 32-bit words of the fixed information and the four-part
// text.
void ParseVersion(const QString& AText, quint32 (&AWords)[2], QString& ANormalized)
{
    const QStringList parts = AText.split(u'.');
    if (parts.size() > 4)
        Fail(QStringLiteral("invalid version \"%1\"").arg(AText));
    quint32 numbers[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 10);
        if (!ok || value > 0xFFFF || parts[i].isEmpty() || !parts[i].at(0).isDigit())
            Fail(QStringLiteral("invalid version \"%1\"").arg(AText));
        numbers[i] = value;
    }
    AWords[0] = numbers[0] << 16 | numbers[1];
    AWords[1] = numbers[2] << 16 | numbers[3];
    ANormalized = QStringLiteral("%1.%2.%3.%4")
                      .arg(numbers[0])
                      .arg(numbers[1])
                      .arg(numbers[2])
                      .arg(numbers[3]);
}

void SetString(QList<TVersionString>& AStrings, const QString& AKey, const QString& AValue)
{
    for (TVersionString& string : AStrings) {
        if (string.Key.compare(AKey, Qt::CaseInsensitive) == 0) {
            string.Value = AValue;
            return;
        }
    }
    AStrings.append({AKey, AValue});
}

TStampOptions ParseArguments(const QStringList& AArguments)
{
    if (AArguments.size() < 2)
        Fail(QStringLiteral("usage: updater_fileversion <output.cpp> <version> "
                            "[--product-version <version>] [--translation <llllcccc>] "
                            "[--string <key> <value>]..."));
    TStampOptions options;
    options.Output = AArguments[0];
    ParseVersion(AArguments[1], options.FileVersion, options.FileVersionText);
    bool productGiven = false;
    QList<TVersionString> given;
    for (qsizetype i = 2; i < AArguments.size(); ++i) {
        const QString& option = AArguments[i];
        const qsizetype values = option == QLatin1String("--string") ? 2 : 1;
        if (i + values >= AArguments.size())
            Fail(QStringLiteral("%1 needs a value").arg(option));
        if (option == QLatin1String("--product-version")) {
            ParseVersion(AArguments[i + 1], options.ProductVersion, options.ProductVersionText);
            productGiven = true;
        } else if (option == QLatin1String("--translation")) {
            bool ok = false;
            const QString& text = AArguments[i + 1];
            const uint language = text.left(4).toUInt(&ok, 16);
            bool codePageOk = false;
            const uint codePage = text.mid(4).toUInt(&codePageOk, 16);
            if (text.size() != 8 || !ok || !codePageOk)
                Fail(QStringLiteral("invalid translation \"%1\"").arg(text));
            options.Language = static_cast<quint16>(language);
            options.CodePage = static_cast<quint16>(codePage);
        } else if (option == QLatin1String("--string")) {
            if (AArguments[i + 1].isEmpty())
                Fail(QStringLiteral("a string needs a key"));
            given.append({AArguments[i + 1], AArguments[i + 2]});
        } else {
            Fail(QStringLiteral("unknown option %1").arg(option));
        }
        i += values;
    }
    if (!productGiven) {
        options.ProductVersion[0] = options.FileVersion[0];
        options.ProductVersion[1] = options.FileVersion[1];
        options.ProductVersionText = options.FileVersionText;
    }
    SetString(options.Strings, QStringLiteral("FileVersion"), options.FileVersionText);
    SetString(options.Strings, QStringLiteral("ProductVersion"), options.ProductVersionText);
    for (const TVersionString& string : given)
        SetString(options.Strings, string.Key, string.Value);
    return options;
}

QByteArray GenerateSource(const QByteArray& ABlock)
{
    QByteArray source =
        "// Generated by updater_fileversion: this program's version information, read by\n"
        "// TFileVersionInfo from the section \".fileversion\". Do not edit.\n\n"
        "namespace {\n\n"
        "__attribute__((section(\".fileversion\"), used, aligned(4)))\n"
        "const unsigned char FileVersionBlock[] = {";
    for (qsizetype i = 0; i < ABlock.size(); ++i) {
        source += i % 12 == 0 ? "\n    " : " ";
        source += QByteArray("0x") +
                  QByteArray::number(static_cast<quint8>(ABlock.at(i)), 16).rightJustified(2, '0') +
                  ',';
    }
    source += "\n};\n\n} // namespace\n";
    return source;
}

void WriteIfChanged(const QString& AFileName, const QByteArray& AContent)
{
    QFile existing(AFileName);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == AContent)
        return;
    existing.close();
    QFile output(AFileName);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(AContent) != AContent.size() || !output.flush())
        Fail(QStringLiteral("cannot write %1").arg(AFileName));
}

} // namespace

int main(int argc, char** argv)
{
    try {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QString::fromUtf8(argv[i]));
        const TStampOptions options = ParseArguments(arguments);

        TVSFixedFileInfo fixed;
        fixed.dwSignature = VS_FFI_SIGNATURE;
        fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
        fixed.dwFileVersionMS = options.FileVersion[0];
        fixed.dwFileVersionLS = options.FileVersion[1];
        fixed.dwProductVersionMS = options.ProductVersion[0];
        fixed.dwProductVersionLS = options.ProductVersion[1];
        fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
        fixed.dwFileOS = VOS_UNKNOWN;
        fixed.dwFileType = VFT_APP;
        const QByteArray block =
            BuildVersionBlock(fixed, options.Language, options.CodePage, options.Strings);
        WriteIfChanged(options.Output, GenerateSource(block));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "updater_fileversion: %s\n", error.what());
        return 1;
    }
}
