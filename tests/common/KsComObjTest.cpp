/*
 * Tests a COM-like layer: GUID text parsing and formatting, a registry that maps class IDs and
 * names to library files, object creation from the sample libraries the build makes, the error
 * raised at each failure, folder scans that register matching files, and use from several threads.
 * Registrations outlast a single test, and later tests rely on them. Tests that move the greeter
 * class elsewhere therefore end by registering SampleA again. TempFolder gives each test its own
 * files, and CurrentDirGuard restores the working directory that some tests change to resolve
 * relative names.
 */
#include "common/KsComObj.h"
#include "comlib_sample/SampleInterfaces.h"
#include "common/Exceptions.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The sample libraries the build makes (see comlib_sample/).
const QString SampleA = QStringLiteral(COMLIB_SAMPLE_A_PATH);
const QString SampleB = QStringLiteral(COMLIB_SAMPLE_B_PATH);
const QString TypesOnly = QStringLiteral(COMLIB_TYPESONLY_PATH);
const QString NoExports = QStringLiteral(COMLIB_NOEXPORTS_PATH);

const QString GreeterName = QStringLiteral("SampleLib.Greeter");
const CLSID UnknownClass = MakeGUID("{11111111-2222-3333-4444-555555555555}");

// Runs MakeGUID and FormatGUID at compile time. Index 1 is the first hex digit after the opening
// brace, so a broken compile-time parse stops the build.
static_assert(FormatGUID(MakeGUID("{6f1d2c3b-4a5e-4f60-8172-93a4b5c6d7e8}"))[1] == '6',
              "GUIDs parse and format at compile time");

QString CreationSuffix(const QString& AFile, const CLSID& AClassID)
{
    // The expected tail of every creation error uses "\r" as the line break, with two of them
    // before the header. It gives the library path as it was passed and the class in
    // GUIDToString's braced upper-case form.
    return QStringLiteral("\r\rОшибка при создании COM-объекта:\rБиблиотека: ") + AFile +
           QStringLiteral("\rКласс: ") + GUIDToString(AClassID);
}

QString RegisteredLibrary(const CLSID& AClassID)
{
    QString file;
    // FindClassLibrary writes the path only when it finds the class (the "untouched" check below
    // shows this), so an empty QString here means "not registered".
    return FindClassLibrary(AClassID, file) ? file : QString();
}

// The greeter created through the registry, as its own interface.
TComPtr<ISampleGreeter> CreateGreeter()
{
    // Creates through the class ID, not the name. Callers dereference the result at once, so the
    // greeter class must already be registered.
    return CreateClassObject(CLSID_SampleGreeter).As<ISampleGreeter>();
}

// A copy of a library under another name in a temporary folder.
QString CopyLibrary(const TempFolder& AFolder, const QString& ASource, const QString& AName)
{
    const QString target = AFolder.PathOf(AName);
    // mkpath creates subfolders for names such as "sub/Lib.OCX", because QFile::copy creates no
    // folders and refuses to overwrite an existing target.
    QDir().mkpath(QFileInfo(target).absolutePath());
    EXPECT_TRUE(QFile::copy(ASource, target));
    return target;
}

// Restores the current directory at the end of a test.
class CurrentDirGuard
{
public:
    CurrentDirGuard() : FSaved(QDir::currentPath()) {}
    // The restore is done in the destructor, so an ASSERT that leaves the enclosing block early
    // still puts the directory back.
    ~CurrentDirGuard() { QDir::setCurrent(FSaved); }

private:
    QString FSaved;
};

// ---------------------------------------------------------------------------------------------
// GUID text form

TEST(GuidText, FormatsUpperCaseAndParsesEitherCase)
{
    // Data1 prints as 8 hex digits, Data2 and Data3 as 4 each, and the 8 bytes as a group of 2
    // followed by a group of 6, matching the text below.
    const GUID guid = {
        0x6F1D2C3B, 0x4A5E, 0x4F60, {0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
    EXPECT_EQ(GUIDToString(guid), QStringLiteral("{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8}"));
    EXPECT_EQ(StringToGUID(QStringLiteral("{6f1d2c3b-4a5e-4f60-8172-93a4b5c6d7e8}")), guid);
    EXPECT_EQ(GUIDToString(GUID_NULL), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    EXPECT_EQ(GUIDToString(IID_IUnknown), QStringLiteral("{00000000-0000-0000-C000-000000000046}"));
}

TEST(GuidText, RefusesEveryOtherForm)
{
    // Each text differs from a valid GUID in one way. Every one must raise EOleSysError with
    // CO_E_CLASSSTRING, so parsing neither trims blanks nor moves hyphens.
    const char* const texts[] = {
        "",
        "6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8",    // no braces
        "{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8",   // no closing brace
        "{6F1D2C3B-4A5E-4F60-817293A4B5C6D7E8--}", // hyphen misplaced
        "{6F1D2C3B4A5E-4F60-8172-93A4B5C6D7E8-}",  // hyphen misplaced
        "{6F1D2C3G-4A5E-4F60-8172-93A4B5C6D7E8}",  // not a hex digit
        "{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8} ", // trailing blank
        "{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7É8}",  // beyond ASCII
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
            StringToGUID(QString::fromUtf8(text));
            ADD_FAILURE() << "no exception";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid class string"));
            EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Registration and creation

TEST(KsComObj, RegisteredClassIsFoundByAnyCaseAndCreatedFromItsLibrary)
{
    // Registration records each class in the library against its absolute path, as the two lookups
    // below show for both classes of SampleA.
    RegisterTypeLibrary(SampleA);
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(SampleA).absoluteFilePath());
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleRefuser), QFileInfo(SampleA).absoluteFilePath());
    // Name lookup ignores case in both directions: all upper case here and all lower case below.
    EXPECT_EQ(GetClassID(QStringLiteral("SAMPLELIB.GREETER")), CLSID_SampleGreeter);
    EXPECT_EQ(GetClassID(QStringLiteral("samplelib.refuser")), CLSID_SampleRefuser);

    TComPtr<IUnknown> object = CreateClassObjectByName(QStringLiteral("Samplelib.greeter"));
    ASSERT_TRUE(object);
    TComPtr<ISampleGreeter> greeter = object.As<ISampleGreeter>();
    ASSERT_TRUE(greeter);
    EXPECT_STREQ(greeter->Variant(), "A");
    EXPECT_EQ(greeter->Add(40, 2), 42);

    // Each object is its own; releasing the last reference frees it in the library.
    const std::int32_t live = greeter->LiveObjects();
    TComPtr<ISampleGreeter> second = CreateGreeter();
    EXPECT_EQ(greeter->LiveObjects(), live + 1);
    second.Reset();
    object.Reset();
    EXPECT_EQ(greeter->LiveObjects(), live);
}

TEST(KsComObj, TheLibraryRegisteredLastServesASharedClass)
{
    RegisterTypeLibrary(SampleA);
    RegisterTypeLibrary(SampleB);
    // Both sample libraries hold the greeter class, and the one registered last serves it, so
    // Variant reports "B".
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(SampleB).absoluteFilePath());
    EXPECT_STREQ(CreateGreeter()->Variant(), "B");

    // Registering again, twice over, moves the class back to that library.
    RegisterTypeLibrary(SampleA);
    // A second registration of the same file leaves the class with SampleA, and no stale entry for
    // SampleB remains.
    RegisterTypeLibrary(SampleA);
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(SampleA).absoluteFilePath());
    EXPECT_STREQ(CreateGreeter()->Variant(), "A");
}

TEST(KsComObj, UnregisteredClassesAreRefusedWithTheirName)
{
    try {
        GetClassID(QStringLiteral("SampleLib.Missing"));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        // The Russian message names the class as it was asked for. When creating by an unknown ID,
        // the name in the message is the braced GUID text.
        EXPECT_EQ(e.Message(), QStringLiteral("Класс SampleLib.Missing не зарегистрирован."));
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    }
    try {
        CreateClassObject(UnknownClass);
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Класс {11111111-2222-3333-4444-555555555555} не "
                                              "зарегистрирован."));
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    }
    // A sentinel value proves that a failed lookup leaves the out parameter as it was.
    QString file = QStringLiteral("untouched");
    EXPECT_FALSE(FindClassLibrary(UnknownClass, file));
    EXPECT_EQ(file, QStringLiteral("untouched"));
}

TEST(KsComObj, FilesWithoutATypeLibraryAreRefused)
{
    TempFolder folder;
    // Four kinds of file without a loadable type library: a missing file, a plain text file, a
    // folder named like a library, and a real library without the expected exports.
    const struct
    {
        const char* Case;
        QString File;
    } cases[] = {
        {"missing file", folder.PathOf(QStringLiteral("missing.dll"))},
        {"text file", folder.WriteFile(QStringLiteral("text.dll"), "not a library")},
        {"folder", folder.MakeFolder(QStringLiteral("folder.dll"))},
        {"library without the exports", NoExports},
    };
    // The check of a file raises as its registration would.
    const struct
    {
        const char* Name;
        void (*Operation)(const QString&);
    } operations[] = {{"registration", RegisterTypeLibrary}, {"check", CheckTypeLibraryFile}};
    for (const auto& operation : operations) {
        for (const auto& item : cases) {
            SCOPED_TRACE(std::string(operation.Name) + ", " + item.Case);
            try {
                operation.Operation(item.File);
                ADD_FAILURE() << "no exception";
            } catch (const EOleSysError& e) {
                EXPECT_EQ(e.ErrorCode(), TYPE_E_CANTLOADLIBRARY);
                // Only the start is compared. The loader's reason after the colon is not pinned,
                // but the path in quotes must be absolute even for a missing file.
                EXPECT_TRUE(e.Message().startsWith(
                    QStringLiteral("Error loading type library/DLL \"") +
                    QFileInfo(item.File).absoluteFilePath() + QStringLiteral("\": ")))
                    << e.Message().toStdString();
            }
        }
    }
}

TEST(KsComObj, CheckingALibraryRegistersNothing)
{
    TempFolder folder;
    RegisterTypeLibrary(SampleA);
    // The ".~new" name shows the check does not depend on the extension. The copy holds the
    // greeter class too, which shows the check registers nothing.
    const QString other = CopyLibrary(folder, SampleB, QStringLiteral("servintf.dll.~new"));
    EXPECT_NO_THROW(CheckTypeLibraryFile(other));
    // The class both libraries hold still comes from the one registered.
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(SampleA).absoluteFilePath());
}

TEST(KsComObj, CreationFailuresCarryTheLibraryAndClass)
{
    TempFolder folder;
    const QString missing = folder.PathOf(QStringLiteral("missing.dll"));
    const QString text = folder.WriteFile(QStringLiteral("text.dll"), "not a library");
    const struct
    {
        const char* Case;
        QString File;
        CLSID ClassID;
        // An empty Contains matches any message, because QString::contains of an empty string is
        // true.
        QString MessageStart; // before the appended lines; empty: any
        QString Contains;
        bool OSError;
        // Compared with ErrorCode of whichever exception is caught: an errno value for EOSError
        // and an HRESULT for EOleSysError.
        int Code; // errno or HRESULT
    } cases[] = {
        {"missing file",
         missing,
         CLSID_SampleGreeter,
         QStringLiteral("System Error. Code: 2. No such file or directory"),
         {},
         true,
         ENOENT},
        {"not a library", text, CLSID_SampleGreeter, QStringLiteral("System Error. Code: 8. "),
         text, true, ENOEXEC},
        {"no exports", NoExports, CLSID_SampleGreeter, QStringLiteral("System Error. Code: 2. "),
         QStringLiteral("DllGetClassObject"), true, ENOENT},
        {"type library only", TypesOnly, CLSID_SampleGreeter,
         QStringLiteral("System Error. Code: 2. "), QStringLiteral("DllGetClassObject"), true,
         ENOENT},
        {"class not in the library",
         SampleA,
         UnknownClass,
         QStringLiteral("Не найдена подходящая class factory. Возможно, класс неправильно "
                        "зарегистрирован"),
         {},
         false,
         CLASS_E_CLASSNOTAVAILABLE},
        {"instance refused",
         SampleA,
         CLSID_SampleRefuser,
         QStringLiteral("OLE error 80070005"),
         {},
         false,
         E_ACCESSDENIED_SAMPLE},
    };
    // The catch clause that runs shows which exception type a row expects. OS rows compare only
    // pieces, because the system text varies, while COM rows compare the whole message.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Case);
        const QString suffix = CreationSuffix(item.File, item.ClassID);
        try {
            // CreateObjectFromLibrary is given the file directly, so the registry plays no part in
            // these failures.
            CreateObjectFromLibrary(item.ClassID, item.File);
            ADD_FAILURE() << "no exception";
        } catch (const EOSError& e) {
            EXPECT_TRUE(item.OSError);
            EXPECT_EQ(e.ErrorCode(), item.Code);
            EXPECT_TRUE(e.Message().startsWith(item.MessageStart)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().endsWith(suffix)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(item.Contains)) << e.Message().toStdString();
        } catch (const EOleSysError& e) {
            EXPECT_FALSE(item.OSError);
            EXPECT_EQ(e.ErrorCode(), item.Code);
            EXPECT_EQ(e.Message(), item.MessageStart + suffix);
        }
    }
}

TEST(KsComObj, ARegisteredLibraryThatIsGoneFailsWithItsPath)
{
    TempFolder folder;
    const QString copy = CopyLibrary(folder, SampleA, QStringLiteral("gone.dll"));
    RegisterTypeLibrary(copy);
    // The registry keeps the path after the file is deleted, so creating by name later fails while
    // loading that path.
    ASSERT_TRUE(QFile::remove(copy));
    try {
        CreateClassObjectByName(GreeterName);
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("System Error. Code: 2. No such file or directory") +
                                   CreationSuffix(copy, CLSID_SampleGreeter));
    }
    // Puts the greeter back on SampleA, so later tests do not find it pointing at the deleted
    // copy.
    RegisterTypeLibrary(SampleA);
}

TEST(KsComObj, RelativeNamesAreResolvedAgainstTheCurrentDirectoryWhenRegistered)
{
    TempFolder folder;
    const QString copy = CopyLibrary(folder, SampleB, QStringLiteral("relative.dll"));
    {
        const CurrentDirGuard guard;
        ASSERT_TRUE(QDir::setCurrent(folder.Path()));
        // The relative name is resolved against the current directory at registration time, before
        // the guard restores the old directory.
        RegisterTypeLibrary(QStringLiteral("relative.dll"));
    }
    // The registry holds the absolute path, so the library is found from anywhere later.
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(copy).absoluteFilePath());
    EXPECT_STREQ(CreateGreeter()->Variant(), "B");
    RegisterTypeLibrary(SampleA);
}

// ---------------------------------------------------------------------------------------------
// Folder scans

TEST(KsComObj, FolderScanRegistersMatchingFilesWithoutRegardToCase)
{
    TempFolder folder;
    const QString library = CopyLibrary(folder, SampleB, QStringLiteral("sub/Lib.OCX"));
    folder.WriteFile(QStringLiteral("sub/other.txt"), "not a library");

    // A mask that matches nothing registers nothing and raises nothing, so the greeter stays where
    // it was.
    RegisterLibraryFiles(folder.Path(), QStringLiteral("*.nothing"));
    EXPECT_NE(RegisteredLibrary(CLSID_SampleGreeter), library);

    const struct
    {
        const char* Case;
        QString Folder;
        QString Mask;
    } cases[] = {
        {"folder and mask", folder.PathOf(QStringLiteral("sub")), QStringLiteral("*.ocx")},
        {"trailing and doubled separators", folder.Path() + QStringLiteral("//sub/"),
         QStringLiteral("lib.ocx")},
        {"backslashes and a subfolder in the mask", folder.Path(), QStringLiteral("sub\\L?b.*")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Case);
        // Registering SampleA first means only this scan can move the greeter to the copy of
        // SampleB. The text file beside the library is skipped because the mask does not match it.
        RegisterTypeLibrary(SampleA);
        RegisterLibraryFiles(item.Folder, item.Mask);
        EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), library);
    }
    RegisterTypeLibrary(SampleA);
}

TEST(KsComObj, FolderScanWithoutAFolderUsesTheCurrentDirectory)
{
    TempFolder folder;
    const QString library = CopyLibrary(folder, SampleB, QStringLiteral("here.dll"));
    {
        const CurrentDirGuard guard;
        ASSERT_TRUE(QDir::setCurrent(folder.Path()));
        // An empty folder stands for the current directory, and "*.*" matches "here.dll".
        RegisterLibraryFiles(QString(), QStringLiteral("*.*"));
    }
    EXPECT_EQ(RegisteredLibrary(CLSID_SampleGreeter), QFileInfo(library).absoluteFilePath());
    RegisterTypeLibrary(SampleA);
}

TEST(KsComObj, FolderScanStopsAtTheFirstFileWithoutATypeLibrary)
{
    TempFolder folder;
    // The names put "a_broken.dll" before "b_good.dll". The scan raises on the broken file, so the
    // good one after it is never registered.
    folder.WriteFile(QStringLiteral("a_broken.dll"), "not a library");
    const QString good = CopyLibrary(folder, SampleB, QStringLiteral("b_good.dll"));
    EXPECT_THROW(RegisterLibraryFiles(folder.Path(), QStringLiteral("*.dll")), EOleSysError);
    EXPECT_NE(RegisteredLibrary(CLSID_SampleGreeter), good);
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(KsComObj, RegistrationAndCreationMayRunOnSeveralThreads)
{
    // Registering first lets the creating threads find the class from their first iteration.
    RegisterTypeLibrary(SampleA);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Thread 0 re-registers SampleA 50 times while threads 1 to 3 each create 50 greeters by name
    // and check Add. Any exception or wrong sum is counted in the atomic and checked once after
    // all threads have joined.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                try {
                    if (t == 0) {
                        RegisterTypeLibrary(SampleA);
                    } else {
                        const TComPtr<ISampleGreeter> greeter =
                            CreateClassObjectByName(GreeterName).As<ISampleGreeter>();
                        if (!greeter || greeter->Add(i, t) != i + t)
                            ++failures;
                    }
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
