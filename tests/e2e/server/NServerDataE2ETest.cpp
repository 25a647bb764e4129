// The data requests of the session against the reference application server, through both HTTP
// back-ends and over CORBA: a provider's metadata in the text and the array form, a data set read
// page by page, and the answers a client must refuse or report.

#include "ClientSessionFixture.h"

#include "common/DateTime.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/AppGlobals.h"
#include "support/ExceptionMessage.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Five goods; the second name holds the cell separator, escaped.
const QByteArray GoodsRows = "1;Хлеб;45.5;1\n"
                             "2;Молоко\\;свежее;80;1\n"
                             "3;Сыр;500;2\n"
                             "4;Чай;120;2\n"
                             "5;Соль;20;1\n";

// Three providers: GOODS reads goods.txt with header values, parameters, version 7.5 and three
// deleted keys, each written as key@version; CODES answers its metadata in the array form;
// NO_DELETED reads five ids and counts two deleted keys, but omit=DELETED leaves their section out
// of the answer.
const QByteArray DataSetConfig = "[dataset GOODS]\n"
                                 "fields=ID:2|NAME:0:100|PRICE:3:0:2|GRP:2\n"
                                 "rows=goods.txt\n"
                                 "header=TITLE:0:60|DAY:1\n"
                                 "header_values=Прайс|2026-12-01\n"
                                 "params=GRP:2|LANG:0:2\n"
                                 "version=7.5\n"
                                 "deleted=12@5|15@7.5|3@2\n"
                                 "[dataset CODES]\n"
                                 "fields=CODE:0:10|RATE:4:18:6\n"
                                 "metadata_form=array\n"
                                 "[dataset NO_DELETED]\n"
                                 "fields=ID:2\n"
                                 "rows=ids.txt\n"
                                 "key=ID\n"
                                 "deleted=8@1|9@1\n"
                                 "omit=DELETED\n";

// Builds an expected field definition; length and scale default to zero, which is what the fields
// given without them must compare equal to.
TNServerFieldDef Def(const char* AName, TNDataType AType, int ALength = 0, int AScale = 0)
{
    return TNServerFieldDef{QString::fromUtf8(AName), AType, ALength, AScale};
}

// One row of a fetched page: the cells of row ARow across the columns.
QStringList Row(const QVariant& APage, int ARow)
{
    QStringList cells;
    // A page is column-major: each element of APage is one column's list of cells, so a row is
    // gathered by taking index ARow of every column, and value() gives an empty cell where a
    // column is shorter.
    for (const QVariant& column : APage.toList())
        cells << column.toList().value(ARow).toString();
    return cells;
}

QStringList Texts(const QVariant& AArray)
{
    QStringList texts;
    for (const QVariant& value : AArray.toList())
        texts << (value.isValid() ? value.toString() : QStringLiteral("<unassigned>"));
    return texts;
}

class NServerDataE2ETest : public ClientSessionFixture
{
protected:
    void StartDataServer(const QByteArray& AExtra = {})
    {
        // The row files must exist before the server starts, since the data sets name them.
        FFolder.WriteFile(QStringLiteral("goods.txt"), GoodsRows);
        FFolder.WriteFile(QStringLiteral("ids.txt"), "1\n2\n3\n4\n5\n");
        // The line break keeps AExtra, whether or not it ends in one, from running into the first
        // data set section.
        StartServer(AExtra + "\n" + DataSetConfig);
    }

    std::unique_ptr<TNServer> OpenSession()
    {
        auto session = NewSession();
        // Unlike OpenNoBody, this logs in as a named user with a working date.
        session->Open("demo", "demo", 0, EncodeDate(2026, 12, 1));
        return session;
    }

    // The outputs of one Fetch, filled with values the call must replace or clear.
    struct TPage
    {
        // Column-major: one list per column, each holding that column's cells.
        QVariant Rows;
        QVariant Header = QStringLiteral("stale");
        bool Finished = false;
        // Goes in as the version the client has and comes back as the server's; the config's 7.5
        // comes back as TCurrency{75000}.
        TCurrency DataVersion;
        // Left at -1 if the call never writes the count.
        int RecordCount = -1;
        QVariant Deleted = QStringLiteral("stale");
    };

    // Each of ALines (at least one) came through the front-end of the back-end under test.
    void ExpectFrontEndOfTheBackEnd(const QStringList& ALines) const
    {
        // An empty list would pass the loop with no check; in this void helper a failed ASSERT
        // only returns from the helper, not from the test.
        ASSERT_FALSE(ALines.isEmpty());
        // CORBA lines carry " via=corba " and HTTP lines must not.
        for (const QString& line : ALines)
            EXPECT_EQ(line.contains(u" via=corba "), IsCorba()) << line.toStdString();
    }

    static TPage Fetch(TNServer& ASession, const QString& AProvider, TCurrency AVersion,
                       int AMaxRows, const QVariant& AIndexValues = {},
                       const QVariant& AFields = {}, const QVariant& AParamNames = {},
                       const QVariant& AParamValues = {}, const QVariant& AHeadFields = {})
    {
        TPage page;
        page.DataVersion = AVersion;
        // Index values turn the read into a continuation keyed on ID: the server starts after the
        // record with the given ID.
        const QVariant indexNames =
            AIndexValues.isValid() ? QVariant(QStringList{"ID"}) : QVariant();
        page.Rows = ASession.Fetch(AProvider, AParamNames, AParamValues, AFields, indexNames,
                                   AIndexValues, AMaxRows, AHeadFields, page.Header, page.Finished,
                                   page.DataVersion, page.RecordCount, page.Deleted);
        return page;
    }
};

} // namespace

TEST_P(NServerDataE2ETest, MetadataInTheTextAndTheArrayForm)
{
    StartDataServer();
    const auto session = OpenSession();
    struct TCase
    {
        const char* Provider;
        TNServerMetadata Expected;
    };
    const TCase cases[] = {
        {"goods",
         {{Def("ID", TNDataType::dtLong), Def("NAME", TNDataType::dtString, 100),
           Def("PRICE", TNDataType::dtCurrency, 0, 2), Def("GRP", TNDataType::dtLong)},
          {Def("TITLE", TNDataType::dtString, 60), Def("DAY", TNDataType::dtDateTime)},
          {Def("GRP", TNDataType::dtLong), Def("LANG", TNDataType::dtString, 2)}}},
        // The array form; its header and parameter lists are empty.
        {"CODES",
         {{Def("CODE", TNDataType::dtString, 10), Def("RATE", TNDataType::dtBCD, 18, 6)}, {}, {}}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Provider);
        TNServerMetadata data;
        // A stale parameter is put in first, so the comparison proves GetMetadata replaces the
        // lists rather than appending to them.
        data.Params = {Def("OLD", TNDataType::dtBinary)};
        // The provider goes in as written, so "goods" in lower case must still find the GOODS data
        // set.
        session->GetMetadata(QString::fromLatin1(test.Provider), data);
        EXPECT_EQ(data, test.Expected);
    }
    // What went over the wire: the text form and the array text form.
    const QStringList lines = LogLines("get_metadata");
    // One get_metadata line per provider; the failing lookup below comes after this count.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith("provider=CODES -> ok")) << lines[1].toStdString();
    ExpectFrontEndOfTheBackEnd(lines);

    TNServerMetadata data;
    // An unknown provider ends in an error whose message names it.
    EXPECT_EQ(ErrorMsgOf([&] { session->GetMetadata("NOBODY_KNOWS", data); }),
              "Поставщик данных 'NOBODY_KNOWS' не найден.");
}

TEST_P(NServerDataE2ETest, DataSetReadPageByPage)
{
    StartDataServer();
    const auto session = OpenSession();

    // First page: every list empty, so each travels as "emptyArray".
    TPage page = Fetch(*session, "GOODS", TCurrency{}, 2);
    // Five records with two per page, so the first page is not the last.
    EXPECT_EQ(page.RecordCount, 5);
    EXPECT_FALSE(page.Finished);
    EXPECT_EQ(page.DataVersion, TCurrency{75000});
    // Four columns of two cells each.
    ASSERT_EQ(page.Rows.toList().size(), 4);
    EXPECT_EQ(page.Rows.toList()[0].toList().size(), 2);
    EXPECT_EQ(Row(page.Rows, 0), QStringList({"1", "Хлеб", "45.5", "1"}));
    // The escaped separator comes back as part of the name, unescaped.
    EXPECT_EQ(Row(page.Rows, 1), QStringList({"2", "Молоко;свежее", "80", "1"}));
    EXPECT_EQ(Texts(page.Header), QStringList({"Прайс", "2026-12-01"}));
    // Deleted after version 0: all three.
    EXPECT_EQ(Texts(page.Deleted), QStringList({"12", "15", "3"}));
    const QStringList first = LogLines("job_process");
    ASSERT_FALSE(first.isEmpty());
    // Only the first request carries from=0; rows=2 is the page size asked for.
    EXPECT_TRUE(first.last().contains("task=DATASETFETCH.fetch provider=GOODS "
                                      "paramNames=emptyArray fields=emptyArray from=0 rows=2 -> "
                                      "ok"))
        << first.last().toStdString();
    ExpectFrontEndOfTheBackEnd(first);

    // The next pages start after the last record read, with the version the server gave.
    struct TStep
    {
        const char* After;
        TCurrency Version;
        QList<QStringList> Rows;
        bool Finished;
        QStringList Deleted;
    };
    const TStep steps[] = {
        {"2",
         TCurrency{60000},
         {{"3", "Сыр", "500", "2"}, {"4", "Чай", "120", "2"}},
         false,
         {"15"}},
        {"4", TCurrency{75000}, {{"5", "Соль", "20", "1"}}, true, {}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.After);
        page = Fetch(*session, "GOODS", step.Version, 2, QStringList{step.After});
        ASSERT_EQ(page.Rows.toList().size(), 4);
        QList<QStringList> rows;
        // The row count comes from the first column, since the last page holds fewer rows than the
        // page size.
        for (int r = 0; r < page.Rows.toList()[0].toList().size(); ++r)
            rows << Row(page.Rows, r);
        EXPECT_EQ(rows, step.Rows);
        EXPECT_EQ(page.Finished, step.Finished);
        EXPECT_EQ(page.RecordCount, 5);
        // The server's version stays 7.5 whatever version the client sent.
        EXPECT_EQ(page.DataVersion, TCurrency{75000});
        EXPECT_EQ(Texts(page.Deleted), step.Deleted);
    }

    // Parameters, chosen fields and header fields: the goods of group 2, two columns, one header
    // value.
    page = Fetch(*session, "GOODS", TCurrency::FromInteger(8), 0, {}, QStringList{"NAME", "PRICE"},
                 QStringList{"GRP"}, QStringList{"2"}, QStringList{"DAY"});
    // Only group 2 matches (Сыр and Чай), and a max of 0 reads them all, so the page is finished;
    // version 8 is past every deleted key, so Deleted is an empty list, not unassigned.
    EXPECT_EQ(page.RecordCount, 2);
    EXPECT_TRUE(page.Finished);
    ASSERT_EQ(page.Rows.toList().size(), 2);
    EXPECT_EQ(Row(page.Rows, 0), QStringList({"Сыр", "500"}));
    EXPECT_EQ(Row(page.Rows, 1), QStringList({"Чай", "120"}));
    EXPECT_EQ(Texts(page.Header), QStringList({"2026-12-01"}));
    EXPECT_TRUE(page.Deleted.toList().isEmpty());
    EXPECT_TRUE(LogLines("job_process")
                    .last()
                    .contains("paramNames=GRP fields=NAME;PRICE from=0 rows=2 -> ok"));
}

TEST_P(NServerDataE2ETest, CompressedPageOfALargeDataSet)
{
    // Enough rows for an answer above the compression threshold.
    QByteArray rows;
    for (int i = 1; i <= 3000; ++i)
        rows += QByteArray::number(i) + ";Товар номер " + QByteArray::number(i) + "\n";
    FFolder.WriteFile(QStringLiteral("many.txt"), rows);
    StartDataServer("[dataset MANY]\nfields=ID:2|NAME:0:40\nrows=many.txt\n");
    const auto session = OpenSession();
    // A max of 0 reads the whole set in one page.
    const TPage page = Fetch(*session, "MANY", TCurrency{}, 0);
    EXPECT_TRUE(page.Finished);
    EXPECT_EQ(page.RecordCount, 3000);
    EXPECT_EQ(Row(page.Rows, 2999), QStringList({"3000", "Товар номер 3000"}));
    // The compressed answer still decodes to all 3000 rows; only the server log shows that it was
    // compressed.
    EXPECT_TRUE(LogLines("job_process").last().endsWith("-> ok (compressed)"))
        << LogLines("job_process").last().toStdString();
}

TEST_P(NServerDataE2ETest, AnswerWithoutTheDeletedSection)
{
    StartDataServer();
    const auto session = OpenSession();
    // Three of the five ids fit the page, so the read is not finished.
    const TPage page = Fetch(*session, "NO_DELETED", TCurrency{}, 3);
    // The count says two; without their section both stay unassigned.
    EXPECT_EQ(Texts(page.Deleted), QStringList({"<unassigned>", "<unassigned>"}));
    // Row index 2 is the third id.
    EXPECT_EQ(Row(page.Rows, 2), QStringList({"3"}));
    EXPECT_FALSE(page.Finished);
}

TEST_P(NServerDataE2ETest, MissingMarkersAndServerErrors)
{
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString Message;
    };
    // The first two answers leave out a marker the client requires, which the XML reader reports
    // as a format error; the third is a server fault carrying its own message.
    const TCase cases[] = {
        {"no finished", "[dataset BROKEN]\nfields=ID:2\nomit=finished\n",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"no rowCount", "[dataset BROKEN]\nfields=ID:2\nomit=rowCount\n",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"server error",
         "[dataset BROKEN]\nfields=ID:2\n[task DATASETFETCH.fetch]\nfault=error\nfault_code=30\n"
         "fault_message=Нет доступа к данным\n",
         "Нет доступа к данным"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartDataServer(test.Config);
        const auto session = OpenSession();
        // Preset outputs show, after the failure, which ones the call cleared and which it left
        // alone.
        QVariant header = QStringLiteral("stale");
        QVariant deleted = QStringLiteral("stale");
        bool finished = false;
        TCurrency version = TCurrency::FromInteger(3);
        int count = -1;
        const auto fetch = [&] {
            session->Fetch("BROKEN", {}, {}, {}, {}, {}, 10, {}, header, finished, version, count,
                           deleted);
        };
        // A format error arrives as Exception and a server fault as ENError; both are checked
        // against the same expected message.
        try {
            fetch();
            ADD_FAILURE() << "no exception";
        } catch (const ENError& E) {
            EXPECT_EQ(E.Msg(), test.Message);
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), test.Message);
        }
        // Header and Deleted end up unassigned although the call failed, while the version and the
        // count keep their preset values.
        EXPECT_FALSE(header.isValid());
        EXPECT_FALSE(deleted.isValid());
        EXPECT_EQ(version, TCurrency::FromInteger(3));
        EXPECT_EQ(count, -1);
    }
}

TEST_P(NServerDataE2ETest, DesignBracketOpensForDesignAndEndsTheSession)
{
    // The design settings folder holds connection settings that reach this server, and over CORBA
    // the server-interface library; the design password is the one the server knows for "root".
    StartDataServer("[users]\nroot=pluq\n");
    TempFolder design;
    const TMemIniFile settings = ClientSettings();
    // The design folder gets the client's connection settings under the ini file's own name.
    design.WriteFile(QFileInfo(IniFileName).fileName(), settings.GetStrings().toUtf8());
    if (IsCorba()) {
        const QString library = QStringLiteral(CORBA_SERVINTF);
        ASSERT_TRUE(QFile::copy(library, design.PathOf(QFileInfo(library).fileName())));
    }
    FEnvironment.Set("UPDATER_DESIGN_FOLDER", design.Path());
    FEnvironment.Unset("UPDATER_DESIGN_PASSWORD");

    TNServer session;
    {
        // With true, the bracket opens the session as root for its lifetime and ends it when it
        // goes out of scope.
        const TNServerDesignBracket bracket(session, true);
        EXPECT_TRUE(session.Active());
        EXPECT_EQ(session.UserName(), "root");
        TNServerMetadata data;
        session.GetMetadata("GOODS", data);
        EXPECT_EQ(data.Fields.size(), 4);
    }
    // After the bracket the session is neither initialized nor active.
    EXPECT_FALSE(session.Initialized());
    EXPECT_FALSE(session.Active());
    const QStringList tasks = LogLines("job_process");
    ASSERT_GE(tasks.size(), 2);
    // The metadata request logs as get_metadata, not job_process, so login and logout are the last
    // two tasks.
    EXPECT_TRUE(tasks[tasks.size() - 2].contains("task=SESSIONPROVIDER.login"));
    EXPECT_TRUE(tasks.last().contains("task=SESSIONPROVIDER.logout"));
    ExpectFrontEndOfTheBackEnd(LogLines("get_metadata"));

    // Without the flag the bracket leaves the session alone.
    {
        // With false, the bracket neither opens the session nor ends it.
        const TNServerDesignBracket bracket(session, false);
    }
    EXPECT_FALSE(session.Initialized());
}

// BackEndsWithCorba adds the CORBA path to the HTTP back-ends; the via=corba check in
// ExpectFrontEndOfTheBackEnd depends on it.
INSTANTIATE_TEST_SUITE_P(BackEnds, NServerDataE2ETest, ::testing::ValuesIn(BackEndsWithCorba),
                         BackEndName);
