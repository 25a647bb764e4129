/*
 * Tests the TXMLNode handle and the helpers built on it in four groups. The DOM layer looks names
 * up by exact case, and the node layer matches child names regardless of case and reads attributes
 * and child values. Raw-text readers scan markup strings without building a tree, and small text
 * helpers split, append and convert strings. Most tests run tables of cases under SCOPED_TRACE and
 * compare the message of the exception a lambda throws, as reported by MessageOf. Two tests use
 * nesting tens of thousands of levels deep to check that walks and lookups still finish.
 */
#include "common/XmlHelpers.h"
#include "common/Exceptions.h"
#include "support/ExceptionMessage.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QStringList NamesOf(const QList<TXMLNode>& ANodes)
{
    // Text and comment nodes contribute empty names, as TextGathersAllTextAndCDataBelowTheNode
    // expects.
    QStringList names;
    for (const TXMLNode& node : ANodes)
        names.append(node.NodeName());
    return names;
}

// Built in a function so that only the child's handle outlives the document's other handles.
TXMLNode ChildOfTemporaryDocument()
{
    // The root handle goes out of scope on return, leaving the returned child as the only handle
    // into the parsed document.
    const TXMLNode root = LoadXMLNode(QStringLiteral("<a><b x=\"1\">text</b></a>"));
    return FirstChildElement(root);
}

} // namespace

// ---- the node handle

TEST(XmlNodeTest, BuildsATaskDocumentAndSerialisesIt)
{
    const TXMLNode task = NewXMLNode(QStringLiteral("CLIENTUPDATE"));
    // SetAttribute returns the node, so calls chain, and the integer 100000 is written as its
    // decimal text.
    task.SetAttribute(QStringLiteral("action"), QStringLiteral("get_file"))
        .SetAttribute(QStringLiteral("max_size"), 100000);
    SetChildCData(task, QStringLiteral("file_name"), QStringLiteral("bin\\a & <b>.dll"));
    task.AddChild(QStringLiteral("ignore_exception")).SetAttribute(QStringLiteral("id"), "E1");

    // The CDATA keeps the backslash, ampersand and angle brackets unescaped, and an element
    // without children serialises as a self-closing tag.
    EXPECT_EQ(task.XML(), QStringLiteral("<CLIENTUPDATE action=\"get_file\" max_size=\"100000\">"
                                         "<file_name><![CDATA[bin\\a & <b>.dll]]></file_name>"
                                         "<ignore_exception id=\"E1\"/></CLIENTUPDATE>"));
    EXPECT_EQ(task.OwnerDocument().NodeType(), TXMLNodeType::Document);
    // The document's markup is a declaration without encoding or line break, followed by the
    // element's markup.
    EXPECT_EQ(task.OwnerDocument().XML(), QStringLiteral("<?xml version=\"1.0\"?>") + task.XML());
    // The node from NewXMLNode becomes its document's element, and its parent is the document
    // itself.
    EXPECT_EQ(task.OwnerDocument().DocumentElement(), task);
    EXPECT_EQ(task.ParentNode(), task.OwnerDocument());
}

TEST(XmlNodeTest, TextSurvivesARoundTripThroughMarkup)
{
    // Quotes, markup characters, CR LF, a tab and Cyrillic must each survive as an attribute
    // value, as element text and as CDATA.
    const QString awkward = QStringLiteral("Привет \"мир\" <&> 'x'\r\nновая строка\tтаб");
    const TXMLNode root = NewXMLNode(QStringLiteral("ROOT"));
    root.SetAttribute(QStringLiteral("value"), awkward);
    root.AddChild(QStringLiteral("text")).SetText(awkward);
    // The value contains "]]>", which cannot stand inside one CDATA section, yet it reads back
    // whole below.
    SetChildCData(root, QStringLiteral("data"), QStringLiteral("a]]>b ") + awkward);

    const TXMLNode back = LoadXMLNode(root.XML());
    // The attribute value comes back with CR LF and the tab intact.
    EXPECT_EQ(back.Attribute(QStringLiteral("value")).toString(), awkward);
    // The parser turns CR LF inside element text into LF, as XML demands.
    EXPECT_EQ(GetChildNode(back, QStringLiteral("text")).Text(),
              QString(awkward).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(GetChildCData(back, QStringLiteral("data")).toString(),
              QString(QStringLiteral("a]]>b ") + awkward)
                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

TEST(XmlNodeTest, ANodeKeepsItsDocumentAlive)
{
    // Only the child's handle remains, yet its attributes and its document are still readable.
    const TXMLNode child = ChildOfTemporaryDocument();
    ASSERT_TRUE(child);
    EXPECT_EQ(child.NodeName(), QStringLiteral("b"));
    EXPECT_EQ(child.Attribute(QStringLiteral("x")).toString(), QStringLiteral("1"));
    EXPECT_EQ(child.OwnerDocument().DocumentElement().XML(),
              QStringLiteral("<a><b x=\"1\">text</b></a>"));
}

TEST(XmlNodeTest, NullHandleReadsAsNothingAndRefusesChanges)
{
    // A default-constructed handle converts to false, every read gives an empty result, and its
    // OwnerDocument is null too.
    const TXMLNode null;
    EXPECT_FALSE(null);
    EXPECT_EQ(null.NodeType(), TXMLNodeType::Null);
    EXPECT_TRUE(null.NodeName().isEmpty());
    EXPECT_TRUE(null.Text().isEmpty());
    EXPECT_TRUE(null.XML().isEmpty());
    EXPECT_TRUE(null.Attribute(QStringLiteral("a")).isNull());
    EXPECT_TRUE(null.ChildNodes().isEmpty());
    EXPECT_FALSE(null.OwnerDocument());

    const QString notAssigned = QStringLiteral("XML node is not assigned");
    // Every change on a null handle, including the SetChildCData helper, throws the same message.
    EXPECT_EQ(MessageOf([&] { null.AddChild(QStringLiteral("a")); }), notAssigned);
    EXPECT_EQ(MessageOf([&] { null.SetAttribute(QStringLiteral("a"), 1); }), notAssigned);
    EXPECT_EQ(MessageOf([&] { null.AddCData(QStringLiteral("a")); }), notAssigned);
    EXPECT_EQ(MessageOf([&] { SetChildCData(null, QStringLiteral("a"), 1); }), notAssigned);
}

TEST(XmlNodeTest, RefusesInvalidNamesAndChangesTheNodeTypeDoesNotAllow)
{
    const TXMLNode root = NewXMLNode(QStringLiteral("ROOT"));
    // Refused: empty, containing a blank, starting with a digit or hyphen, and with a quote and
    // angle brackets that would break the markup; each name is quoted in the message.
    for (const QString& name : {QString(), QStringLiteral("a b"), QStringLiteral("1a"),
                                QStringLiteral("a\"><x"), QStringLiteral("-a")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(MessageOf([&] { root.AddChild(name); }),
                  QStringLiteral("Invalid XML name \"%1\"").arg(name));
        EXPECT_EQ(MessageOf([&] { root.SetAttribute(name, 1); }),
                  QStringLiteral("Invalid XML name \"%1\"").arg(name));
    }
    // Non-ASCII letters, digits, underscore, dot, hyphen and colon are accepted after a leading
    // letter.
    EXPECT_NO_THROW(root.AddChild(QStringLiteral("Имя_1.x-y:z")));

    const TXMLNode cdata = root.AddCData(QStringLiteral("x"));
    // A CDATA node has an empty name, so its message shows "", and it takes neither children nor
    // attributes; an element refuses a node value.
    EXPECT_EQ(MessageOf([&] { cdata.AddChild(QStringLiteral("a")); }),
              QStringLiteral("XML node \"\" cannot take this change"));
    EXPECT_EQ(MessageOf([&] { cdata.SetAttribute(QStringLiteral("a"), 1); }),
              QStringLiteral("XML node \"\" cannot take this change"));
    EXPECT_EQ(MessageOf([&] { root.SetNodeValue(QStringLiteral("a")); }),
              QStringLiteral("XML node \"ROOT\" cannot take this change"));
}

TEST(XmlNodeTest, AttributesAndChildrenCanBeChangedAndRemoved)
{
    const TXMLNode root = LoadXMLNode(QStringLiteral("<r a=\"1\" b=\"2\"><x/>t<y/></r>"));
    root.SetAttribute(QStringLiteral("a"), QStringLiteral("one"));
    // Setting an attribute to a null QVariant removes it, as the HasAttribute check below
    // confirms.
    root.SetAttribute(QStringLiteral("b"), QVariant());
    // Removing an absent attribute reports false instead of throwing.
    EXPECT_TRUE(root.RemoveAttribute(QStringLiteral("c")) == false);
    EXPECT_EQ(root.Attribute(QStringLiteral("a")).toString(), QStringLiteral("one"));
    EXPECT_FALSE(root.HasAttribute(QStringLiteral("b")));

    const TXMLNode y = FindChildElement(root, QStringLiteral("y"));
    const TXMLNode other = NewXMLNode(QStringLiteral("y"));
    // A node of the same name from another document is not a child, so nothing is removed and
    // false comes back.
    EXPECT_FALSE(root.RemoveChild(other));
    EXPECT_TRUE(root.RemoveChild(y));
    EXPECT_EQ(root.XML(), QStringLiteral("<r a=\"one\"><x/>t</r>"));
    // Text no longer includes the removed element, leaving only the text node "t".
    EXPECT_EQ(root.Text(), QStringLiteral("t"));
    root.RemoveChildren();
    EXPECT_FALSE(root.HasChildNodes());
}

TEST(XmlNodeTest, TextGathersAllTextAndCDataBelowTheNode)
{
    const TXMLNode root = LoadXMLNode(
        QStringLiteral("<r>a<!--c--><x>b<![CDATA[<c>]]></x><?pi d?><y><z>e</z></y></r>"));
    // Text joins text and CDATA in document order and skips the comment and the processing
    // instruction: "a", "b", "<c>", "e".
    EXPECT_EQ(root.Text(), QStringLiteral("ab<c>e"));
    // ChildNodes lists every kind of child; text and comment have empty names, and the processing
    // instruction is named by its target "pi".
    EXPECT_EQ(NamesOf(root.ChildNodes()), QStringList({"", "", "x", "pi", "y"}));
    QList<TXMLNodeType> types;
    for (const TXMLNode& node : root.ChildNodes())
        types.append(node.NodeType());
    EXPECT_EQ(types,
              QList<TXMLNodeType>({TXMLNodeType::Text, TXMLNodeType::Comment, TXMLNodeType::Element,
                                   TXMLNodeType::ProcessingInstruction, TXMLNodeType::Element}));
}

// ---- DOM layer

TEST(XmlHelpersTest, LoadXMLElementReportsWhyATextDoesNotLoad)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Message;
    };
    const Case cases[] = {
        {"Empty", QString(), QStringLiteral("Error loading XML:\r\nNo document element found")},
        {"OnlyComment", QStringLiteral("<!-- x -->"),
         QStringLiteral("Error loading XML:\r\nNo document element found")},
        {"Unclosed", QStringLiteral("<a>\n<b>\n</a>"),
         QStringLiteral("Error loading XML:\r\nStart-end tags mismatch (line 3)")},
        {"BadAttribute", QStringLiteral("<a x=1/>"),
         QStringLiteral("Error loading XML:\r\nError parsing element attribute (line 1)")},
        {"PlainText", QStringLiteral("VYR-1234 message"),
         QStringLiteral("Error loading XML:\r\nInvalid at the top level of the document (line 1)")},
        {"TextBeforeRoot", QStringLiteral("VYR-1234 <b>x</b>"),
         QStringLiteral("Error loading XML:\r\nInvalid at the top level of the document (line 1)")},
        {"TextAfterRoot", QStringLiteral("<a/>\n<!-- c -->trailing"),
         QStringLiteral("Error loading XML:\r\nInvalid at the top level of the document (line 2)")},
        {"TwoRoots", QStringLiteral("<a/><b/>"),
         QStringLiteral("Error loading XML:\r\nOnly one top level element is allowed (line 1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MessageOf([&] { LoadXMLElement(c.Text, true); }), c.Message);
        // With false, the same input returns a null handle instead of throwing.
        EXPECT_FALSE(LoadXMLElement(c.Text, false));
    }
}

TEST(XmlHelpersTest, LoadXMLElementTakesDeclarationCommentsAndCData)
{
    // The declaration's encoding is accepted even though the text is already a decoded QString,
    // and the comment and CR LF around the root are allowed.
    const TXMLNode root = LoadXMLElement(
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!-- note -->"
            "<ОТВЕТ код=\"1\"><MESSAGE><![CDATA[Ошибка & <тег>]]></MESSAGE></ОТВЕТ>\r\n"),
        true);
    ASSERT_TRUE(root);
    EXPECT_EQ(root.NodeName(), QStringLiteral("ОТВЕТ"));
    EXPECT_EQ(root.Attribute(QStringLiteral("код")).toString(), QStringLiteral("1"));
    const TXMLNode message = FirstChildElement(root);
    // The CDATA is MESSAGE's only child, so no whitespace text node appears beside it.
    ASSERT_EQ(message.ChildNodes().size(), 1);
    EXPECT_EQ(message.FirstChild().NodeType(), TXMLNodeType::CData);
    EXPECT_EQ(GetCDataText(message), QStringLiteral("Ошибка & <тег>"));
}

TEST(XmlHelpersTest, DomLookupsUseExactNamesAndTolerateNull)
{
    const TXMLNode root =
        LoadXMLElement(QStringLiteral("<r>text<!--c--><Item n=\"1\"/><item n=\"2\"/>"
                                      "<other/><item n=\"3\"/></r>"),
                       true);
    // The lookup matches exact case, so "Item" is passed over and the first "item" is n 2.
    EXPECT_EQ(FindChildElement(root, QStringLiteral("item")).Attribute(QStringLiteral("n")),
              QStringLiteral("2"));
    EXPECT_FALSE(FindChildElement(root, QStringLiteral("ITEM")));
    // FirstChildElement skips the text and the comment and takes the first element, whatever its
    // name.
    EXPECT_EQ(FirstChildElement(root).NodeName(), QStringLiteral("Item"));

    // The sibling walk keeps to the name it started with.
    QStringList walked;
    // Starting from n 2, the walk skips "other" and ends after n 3.
    for (TXMLNode item = FindChildElement(root, QStringLiteral("item")); item;
         item = NextSiblingElement(item))
        walked.append(item.Attribute(QStringLiteral("n")).toString());
    EXPECT_EQ(walked, QStringList({"2", "3"}));

    // Each DOM lookup on a null handle, or on an element without children, returns a null handle.
    EXPECT_FALSE(FindChildElement(TXMLNode(), QStringLiteral("item")));
    EXPECT_FALSE(FirstChildElement(TXMLNode()));
    EXPECT_FALSE(NextSiblingElement(TXMLNode()));
    EXPECT_FALSE(FirstChildElement(FindChildElement(root, QStringLiteral("other"))));
}

TEST(XmlHelpersTest, CDataTextIsConcatenatedAndFoundAmongDescendants)
{
    const TXMLNode root = LoadXMLElement(
        QStringLiteral("<ERROR><MESSAGE>plain</MESSAGE><DETAILS><ALTERMSG>x<![CDATA[one]]>y"
                       "<![CDATA[ two]]></ALTERMSG></DETAILS><ALTERMSG><![CDATA[second]]>"
                       "</ALTERMSG></ERROR>"),
        true);
    // The first ALTERMSG in document order is the one inside DETAILS; only its CDATA sections are
    // joined, dropping the text "x" and "y": "one" plus " two".
    EXPECT_EQ(GetElementCDataText(root, QStringLiteral("ALTERMSG")), QStringLiteral("one two"));
    // An element with only text, a missing element and a name in the wrong case all give an empty
    // string.
    EXPECT_EQ(GetElementCDataText(root, QStringLiteral("MESSAGE")), QString());
    EXPECT_EQ(GetElementCDataText(root, QStringLiteral("PARAMS")), QString());
    EXPECT_EQ(GetElementCDataText(root, QStringLiteral("altermsg")), QString());
    // Only descendants count, never the element itself.
    EXPECT_EQ(GetElementCDataText(FindChildElement(root, QStringLiteral("ALTERMSG")),
                                  QStringLiteral("ALTERMSG")),
              QString());
    EXPECT_EQ(GetCDataText(TXMLNode()), QString());
}

TEST(XmlHelpersTest, DeepNestingIsWalkedWithoutRecursion)
{
    // At 200000 levels, a walk that used one call-stack frame per level could exhaust the stack;
    // both the CDATA search and Text must still reach the inner section.
    const int depth = 200000;
    const QString text = QStringLiteral("<a>").repeated(depth) +
                         QStringLiteral("<b><![CDATA[deep]]></b>") +
                         QStringLiteral("</a>").repeated(depth);
    const TXMLNode root = LoadXMLElement(text, true);
    EXPECT_EQ(GetElementCDataText(root, QStringLiteral("b")), QStringLiteral("deep"));
    EXPECT_EQ(root.Text(), QStringLiteral("deep"));
}

// ---- Node layer

TEST(XmlHelpersTest, LoadXMLNodeReturnsTheFirstElement)
{
    const TXMLNode root =
        LoadXMLNode(QStringLiteral("<?xml version=\"1.0\"?><?pi x?><!-- c --><TASK a=\"1\"/>"));
    EXPECT_EQ(root.NodeName(), QStringLiteral("TASK"));
    EXPECT_EQ(root.OwnerDocument().XML(),
              QStringLiteral("<?xml version=\"1.0\"?><?pi x?><!-- c --><TASK a=\"1\"/>"));
}

TEST(XmlHelpersTest, LoadXMLNodeWithoutAnElementReportsTheTextsBeginning)
{
    // The comment is 4 + 150 + 3 = 157 characters, so the message keeps only its first 100;
    // shorter texts appear whole.
    const QString longComment = QStringLiteral("<!--") + QString(150, u'x') + QStringLiteral("-->");
    // The prefix ends in two CR characters, not CR LF.
    const QString prefix = QStringLiteral("XML format error: root not found!\r\r");
    for (const QString& text :
         {QString(), QStringLiteral("<?pi only?>"), QStringLiteral("<!-- only -->"),
          QStringLiteral("ok"), longComment}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(MessageOf([&] { LoadXMLNode(text); }), prefix + text.left(100));
    }
    EXPECT_EQ(MessageOf([&] { LoadXMLNode(longComment); }).size(), prefix.size() + 100);
}

TEST(XmlHelpersTest, LoadXMLNodeRaisesTheParsersErrorForBrokenMarkup)
{
    // Unlike LoadXMLElement, these messages carry the parser's reason alone, without the "Error
    // loading XML" prefix.
    EXPECT_EQ(MessageOf([] { LoadXMLNode(QStringLiteral("<a><b></a>")); }),
              QStringLiteral("Start-end tags mismatch (line 1)"));
    EXPECT_EQ(MessageOf([] { LoadXMLNode(QStringLiteral("<a/><b/>")); }),
              QStringLiteral("Only one top level element is allowed (line 1)"));
    EXPECT_EQ(MessageOf([] { LoadXMLNode(QStringLiteral("<a/><?xml version=\"1.0\"?>")); }),
              QStringLiteral("XML declaration allowed only at the start of the document (line 1)"));
}

TEST(XmlHelpersTest, NodeLookupsIgnoreLetterCase)
{
    const TXMLNode root = LoadXMLNode(QStringLiteral("<r>x<!--c--><Resource n=\"1\"/></r>"));
    TXMLNode child;
    // FindChildNode ignores letter case, while FindChildElement finds nothing for the same name.
    ASSERT_TRUE(FindChildNode(root, QStringLiteral("RESOURCE"), child));
    EXPECT_EQ(child.NodeName(), QStringLiteral("Resource"));
    EXPECT_FALSE(FindChildElement(root, QStringLiteral("RESOURCE")));

    // A failed lookup resets the out handle to null, even after an earlier success had set it.
    EXPECT_FALSE(FindChildNode(root, QStringLiteral("missing"), child));
    EXPECT_FALSE(child);
    EXPECT_FALSE(FindChildNode(TXMLNode(), QStringLiteral("Resource"), child));

    EXPECT_EQ(GetChildNode(root, QStringLiteral("resource")).Attribute(QStringLiteral("n")),
              QStringLiteral("1"));
    // GetChildNode throws for a missing child and names the child as it was asked for.
    EXPECT_EQ(MessageOf([&] { GetChildNode(root, QStringLiteral("status")); }),
              QStringLiteral("XML format error: child node with name \"status\" not found"));
}

TEST(XmlHelpersTest, ChildElementsVisitsOnlyElementsInOrder)
{
    const TXMLNode root = LoadXMLNode(
        QStringLiteral("<r>text<!--one--><a/>more<![CDATA[c]]><?pi?><b/><!--two--></r>"));
    QList<TXMLNode> visited;
    for (const TXMLNode& child : ChildElements(root))
        visited.append(child);
    // Text, comments, CDATA and the processing instruction are skipped.
    EXPECT_EQ(NamesOf(visited), QStringList({"a", "b"}));

    TXMLChildNodeEnumerator enumerator = ChildElements(root).GetEnumerator();
    // Current is null before the first MoveNext and again once MoveNext returns false; later calls
    // keep returning false.
    EXPECT_TRUE(enumerator.Current().IsNull());
    ASSERT_TRUE(enumerator.MoveNext());
    EXPECT_EQ(enumerator.Current().NodeName(), QStringLiteral("a"));
    ASSERT_TRUE(enumerator.MoveNext());
    EXPECT_EQ(enumerator.Current().NodeName(), QStringLiteral("b"));
    EXPECT_FALSE(enumerator.MoveNext());
    EXPECT_TRUE(enumerator.Current().IsNull());
    EXPECT_FALSE(enumerator.MoveNext());

    int count = 0;
    // A null parent and an element holding only text both give no iterations.
    for ([[maybe_unused]] const TXMLNode& child : ChildElements(TXMLNode()))
        ++count;
    for ([[maybe_unused]] const TXMLNode& child : ChildElements(LoadXMLNode("<r>only text</r>")))
        ++count;
    EXPECT_EQ(count, 0);
}

TEST(XmlHelpersTest, ChildElementsAllowsRemovingTheElementReached)
{
    const TXMLNode task = LoadXMLNode(QStringLiteral(
        "<TASK><A completed=\"true\"/><B/><C completed=\"true\"/><D completed=\"true\"/></TASK>"));
    // C and D are adjacent and both are removed, so removing the element just reached does not
    // make the walk skip the next one.
    for (const TXMLNode& child : ChildElements(task))
        if (child.Attribute(QStringLiteral("completed")) == QStringLiteral("true"))
            task.RemoveChild(child);
    EXPECT_EQ(task.XML(), QStringLiteral("<TASK><B/></TASK>"));
}

TEST(XmlHelpersTest, AttributeReadersTellMissingFromEmpty)
{
    // Attribute names compare exactly, so "FULL" counts as missing.
    const TXMLNode node = LoadXMLNode(QStringLiteral("<node full=\"v\" empty=\"\"/>"));
    struct Case
    {
        const char* Name;
        bool Present;
        bool NotEmpty;
        QString Text;
    };
    // ReadAttr leaves value null when missing, ReadAttrStr overwrites text with an empty string
    // when the attribute is missing or empty, ReadAttrNotEmpty is false for an empty value, and
    // GetAttrDef returns its default only when the attribute is absent.
    const Case cases[] = {
        {"full", true, true, QStringLiteral("v")},
        {"empty", true, false, QString()},
        {"missing", false, false, QString()},
        {"FULL", false, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        QVariant value;
        EXPECT_EQ(ReadAttr(node, name, value), c.Present);
        EXPECT_EQ(value.isNull(), !c.Present);
        QString text = QStringLiteral("stale");
        EXPECT_EQ(ReadAttrStr(node, name, text), c.Present);
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(ReadAttrNotEmpty(node, name, text), c.NotEmpty);
        EXPECT_EQ(GetAttrDef(node, name, 42), c.Present ? QVariant(c.Text) : QVariant(42));
    }
    // An empty attribute reads as an empty string, while a missing one throws the "XMLPr:" message
    // naming the node and the attribute.
    EXPECT_EQ(GetAttr(node, QStringLiteral("empty")), QVariant(QString()));
    EXPECT_EQ(MessageOf([&] { GetAttr(node, QStringLiteral("NAME")); }),
              QStringLiteral("XMLPr: XML node \"node\" has no attribute \"NAME\""));
}

TEST(XmlHelpersTest, ReadChildValueReadsASingleTextOrCData)
{
    // Child names match regardless of case, as "TEXT" finding Text shows.
    const TXMLNode root = LoadXMLNode(QStringLiteral(
        "<r><Text>plain</Text><cdata><![CDATA[<xml/>]]></cdata><empty/><mixed>a<b/></mixed>"
        "<commented><!--c-->x</commented></r>"));
    struct Case
    {
        const char* Name;
        bool Found;
        QVariant Value;
    };
    // A missing child returns false and resets value to null, an empty element is found with a
    // null value, and text or a single CDATA section reads as a string; ReadChildStr gives the
    // same results as strings.
    const Case cases[] = {
        {"TEXT", true, QStringLiteral("plain")},
        {"cdata", true, QStringLiteral("<xml/>")},
        {"empty", true, QVariant()},
        {"missing", false, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QVariant value = QStringLiteral("stale");
        EXPECT_EQ(ReadChildValue(root, QString::fromLatin1(c.Name), value), c.Found);
        EXPECT_EQ(value, c.Value);
        QString text = QStringLiteral("stale");
        EXPECT_EQ(ReadChildStr(root, QString::fromLatin1(c.Name), text), c.Found);
        EXPECT_EQ(text, c.Value.toString());
    }
    QVariant value;
    // A child with an element among its text, or a comment beside it, holds more than one node and
    // throws.
    EXPECT_EQ(MessageOf([&] { ReadChildValue(root, QStringLiteral("mixed"), value); }),
              QStringLiteral("Element \"mixed\" does not contain a single text node"));
    EXPECT_EQ(MessageOf([&] { ReadChildValue(root, QStringLiteral("commented"), value); }),
              QStringLiteral("Element \"commented\" does not contain a single text node"));
}

TEST(XmlHelpersTest, GetChildCDataTellsMissingFromEmpty)
{
    const TXMLNode root = LoadXMLNode(QStringLiteral(
        "<r><plain>text</plain><parts>a<![CDATA[one]]>b<![CDATA[two]]></parts><none/></r>"));
    // A missing child gives a null QVariant and a child without CDATA an empty but non-null
    // string; several sections are joined with the text between them dropped, "one" plus "two",
    // and the name matches regardless of case.
    EXPECT_TRUE(GetChildCData(root, QStringLiteral("missing")).isNull());
    const QVariant plain = GetChildCData(root, QStringLiteral("plain"));
    EXPECT_FALSE(plain.isNull());
    EXPECT_EQ(plain, QVariant(QString()));
    EXPECT_EQ(GetChildCData(root, QStringLiteral("none")), QVariant(QString()));
    EXPECT_EQ(GetChildCData(root, QStringLiteral("PARTS")), QVariant(QStringLiteral("onetwo")));
}

TEST(XmlHelpersTest, SetChildCDataLeavesOneSectionWithTheLastValue)
{
    struct Case
    {
        const char* Name;
        QString Document;
        QString Expected;
    };
    // Whatever the child held, it ends with one CDATA section; a missing child is created, and an
    // existing one keeps its own letter case.
    const Case cases[] = {
        {"Missing", QStringLiteral("<T a=\"1\"/>"),
         QStringLiteral("<T a=\"1\"><param><![CDATA[new]]></param></T>")},
        {"SingleCData", QStringLiteral("<T><param><![CDATA[old]]></param></T>"),
         QStringLiteral("<T><param><![CDATA[new]]></param></T>")},
        {"Empty", QStringLiteral("<T><param/></T>"),
         QStringLiteral("<T><param><![CDATA[new]]></param></T>")},
        {"SingleText", QStringLiteral("<T><param>old</param></T>"),
         QStringLiteral("<T><param><![CDATA[new]]></param></T>")},
        {"Mixed", QStringLiteral("<T><param>a<x/><![CDATA[b]]></param></T>"),
         QStringLiteral("<T><param><![CDATA[new]]></param></T>")},
        {"OtherLetterCase", QStringLiteral("<T><PARAM><![CDATA[old]]></PARAM></T>"),
         QStringLiteral("<T><PARAM><![CDATA[new]]></PARAM></T>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TXMLNode task = LoadXMLNode(c.Document);
        const TXMLNode written =
            SetChildCData(task, QStringLiteral("param"), QStringLiteral("new"));
        // The returned node is the CDATA section itself, two levels below the task.
        EXPECT_EQ(written.NodeType(), TXMLNodeType::CData);
        EXPECT_EQ(written.ParentNode().ParentNode(), task);
        EXPECT_EQ(task.XML(), c.Expected);
    }

    const TXMLNode task = NewXMLNode(QStringLiteral("TASK"));
    SetChildCData(task, QStringLiteral("p"), QStringLiteral("first"));
    // A second call replaces the first value; the integer 2 is written as text, and a null
    // QVariant as an empty section.
    SetChildCData(task, QStringLiteral("p"), 2);
    SetChildCData(task, QStringLiteral("n"), QVariant());
    EXPECT_EQ(task.XML(), QStringLiteral("<TASK><p><![CDATA[2]]></p><n><![CDATA[]]></n></TASK>"));
    EXPECT_EQ(GetChildCData(task, QStringLiteral("p")), QVariant(QStringLiteral("2")));
}

// ---- Raw-text readers

TEST(XmlHelpersTest, DecodeLineBreaks)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString CRLF;
        QString LF;
    };
    // Only the references for CR and LF are decoded: a CR LF pair becomes CR LF or LF, a lone LF
    // becomes the chosen break, and a lone CR is dropped; other or unterminated references, and
    // stray ampersands, stay as written.
    const Case cases[] = {
        {"Pair", QStringLiteral("a&#13;&#10;b"), QStringLiteral("a\r\nb"), QStringLiteral("a\nb")},
        {"LoneLF", QStringLiteral("&#10;"), QStringLiteral("\r\n"), QStringLiteral("\n")},
        {"LoneCR", QStringLiteral("a&#13;b"), QStringLiteral("ab"), QStringLiteral("ab")},
        {"OtherReferencesStay", QStringLiteral("&#9;&#130;&#1;&amp;&#10"),
         QStringLiteral("&#9;&#130;&#1;&amp;&#10"), QStringLiteral("&#9;&#130;&#1;&amp;&#10")},
        {"LoneAmpersandBeforeReference", QStringLiteral("&&#10;&"), QStringLiteral("&\r\n&"),
         QStringLiteral("&\n&")},
        {"Nothing", QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("plain")},
        {"Empty", QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DecodeLineBreaks(c.Text, true), c.CRLF);
        EXPECT_EQ(DecodeLineBreaks(c.Text, false), c.LF);
    }
}

TEST(XmlHelpersTest, FindBetweenLooksForTheEndOnlyAfterTheStart)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Start;
        QString End;
        bool Found;
        QString Value;
    };
    // The end is searched only after the start, the first start wins, and an empty start or end
    // counts as not found; on failure value is reset to empty.
    const Case cases[] = {
        {"Simple", QStringLiteral("<r job_id=\"17\"/>"), QStringLiteral("job_id=\""),
         QStringLiteral("\""), true, QStringLiteral("17")},
        {"EndBeforeStartIsSkipped", QStringLiteral("\" x=\"5\" y=\""), QStringLiteral("x=\""),
         QStringLiteral("\""), true, QStringLiteral("5")},
        {"FirstStartWins", QStringLiteral("a=[1] a=[2]"), QStringLiteral("a=["),
         QStringLiteral("]"), true, QStringLiteral("1")},
        {"EmptyBetween", QStringLiteral("ok=\"\""), QStringLiteral("ok=\""), QStringLiteral("\""),
         true, QString()},
        {"NoStart", QStringLiteral("<r/>"), QStringLiteral("ok=\""), QStringLiteral("\""), false,
         QString()},
        {"EndOnlyBeforeStart", QStringLiteral("] a=[1"), QStringLiteral("a=["), QStringLiteral("]"),
         false, QString()},
        {"EmptyStart", QStringLiteral("abc"), QString(), QStringLiteral("c"), false, QString()},
        {"EmptyEnd", QStringLiteral("abc"), QStringLiteral("a"), QString(), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QString value = QStringLiteral("stale");
        EXPECT_EQ(FindBetween(c.Text, c.Start, c.End, value), c.Found);
        EXPECT_EQ(value, c.Value);
        if (c.Found) {
            EXPECT_EQ(ExtractVal(c.Text, c.Start, c.End), c.Value);
        } else {
            // Where FindBetween returns false, ExtractVal throws instead.
            EXPECT_EQ(MessageOf([&] { ExtractVal(c.Text, c.Start, c.End); }),
                      QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
        }
    }
}

TEST(XmlHelpersTest, ExtractIntValConvertsOrRaisesTheConversionError)
{
    // The text between the markers is converted to an integer, minus sign included.
    EXPECT_EQ(ExtractIntVal(QStringLiteral("<r job_id=\"17\"/>"), QStringLiteral("job_id=\""),
                            QStringLiteral("\"")),
              17);
    EXPECT_EQ(
        ExtractIntVal(QStringLiteral("n=\"-5\""), QStringLiteral("n=\""), QStringLiteral("\"")),
        -5);
    // A non-number or an empty text throws EConvertError quoting the text; missing markers throw
    // ExtractVal's message instead.
    EXPECT_EQ(MessageOf<EConvertError>([] {
                  ExtractIntVal(QStringLiteral("n=\"1x\""), QStringLiteral("n=\""),
                                QStringLiteral("\""));
              }),
              QStringLiteral("'1x' is not a valid integer value"));
    EXPECT_EQ(MessageOf<EConvertError>([] {
                  ExtractIntVal(QStringLiteral("n=\"\""), QStringLiteral("n=\""),
                                QStringLiteral("\""));
              }),
              QStringLiteral("'' is not a valid integer value"));
    EXPECT_EQ(MessageOf([] {
                  ExtractIntVal(QStringLiteral("n=1"), QStringLiteral("n=\""),
                                QStringLiteral("\""));
              }),
              QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
}

TEST(XmlHelpersTest, ReadXMLTextReadsUpToTheNextTag)
{
    struct Case
    {
        const char* Name;
        QString Text;
        qsizetype Start;
        QString Value;
        qsizetype End;
    };
    // Reading stops at the next '<' that does not open a CDATA section and leaves pos there or at
    // the end: "<a>abc</a>" read from 3 gives "abc" and stops at 6. In "CDataThenText", 9 + 9 + 3
    // characters of CDATA keep "&amp;" raw, then "&amp;" decodes and "z" ends at 27.
    const Case cases[] = {
        {"StopsAtTag", QStringLiteral("<a>abc</a>"), 3, QStringLiteral("abc"), 6},
        {"CDataThenText", QStringLiteral("<![CDATA[x<y>&amp;]]>&amp;z</a>"), 0,
         QStringLiteral("x<y>&amp;&z"), 27},
        {"TwoCDataSections", QStringLiteral("<![CDATA[a]]><![CDATA[b]]><b/>"), 0,
         QStringLiteral("ab"), 26},
        {"NamedReferences", QStringLiteral("&lt;&gt;&quot;&apos;&nbsp;&copy;&Alpha;&alpha;<"), 0,
         QStringLiteral("<>\"'\u00A0\u00A9\u0391\u03B1"), 46},
        {"NumericReferences", QStringLiteral("&#65;&#x42;&#X43;&#1055;&#x1F600;"), 0,
         QStringLiteral("ABCП") + QString::fromUcs4(U"\U0001F600"), 33},
        {"UnknownReferencesStay", QStringLiteral("&bogus;&#;&#x;&#12a;&#0;&#xD800;&#1114112;"), 0,
         QStringLiteral("&bogus;&#;&#x;&#12a;&#0;&#xD800;&#1114112;"), 42},
        {"ReferenceMaySpanATag", QStringLiteral("&a<b;x"), 0, QStringLiteral("&a<b;x"), 6},
        {"EndOfText", QStringLiteral("abc"), 1, QStringLiteral("bc"), 3},
        {"AtTheEnd", QStringLiteral("abc"), 3, QString(), 3},
    };
    // Named references include HTML names, and numeric ones accept decimal and either hex prefix
    // and may lie above the BMP. Unknown, empty, malformed, zero and surrogate references stay
    // literal, as does 1114112 (0x110000, beyond 0x10FFFF), and a '<' between '&' and ';' does not
    // stop the read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qsizetype pos = c.Start;
        EXPECT_EQ(ReadXMLText(c.Text, pos), c.Value);
        EXPECT_EQ(pos, c.End);
    }
    // An '&' with no ';' after it, a CDATA section never closed, and a trailing '&x' all throw
    // "Invalid XML format".
    for (const QString& text : {QStringLiteral("a & b"), QStringLiteral("<![CDATA[never closed"),
                                QStringLiteral("<![CDATA[a]]>&x")}) {
        SCOPED_TRACE(text.toStdString());
        qsizetype pos = 0;
        EXPECT_EQ(MessageOf([&] { ReadXMLText(text, pos); }), QStringLiteral("Invalid XML format"));
    }
}

TEST(XmlHelpersTest, ExtractCDataValReadsElementsThatStartWithCData)
{
    const QString answer =
        QStringLiteral("<r recordCount=\"2\"><HEADER></HEADER><RESULT><![CDATA[a]]>&amp;b</RESULT>"
                       "<DELETED>x<![CDATA[y]]></DELETED></r>");
    QString value = QStringLiteral("stale");
    // Reading continues through the text after the CDATA, so "a" and the decoded "&amp;b" give
    // "a&b".
    EXPECT_TRUE(ExtractCDataVal(answer, QStringLiteral("RESULT"), value));
    EXPECT_EQ(value, QStringLiteral("a&b"));
    // Without a CDATA section right behind the opening tag there is nothing to read.
    value = QStringLiteral("stale");
    EXPECT_FALSE(ExtractCDataVal(answer, QStringLiteral("DELETED"), value));
    EXPECT_EQ(value, QString());
    EXPECT_FALSE(ExtractCDataVal(answer, QStringLiteral("HEADER"), value));
    // The tag name is matched exactly, so "result" finds nothing.
    EXPECT_FALSE(ExtractCDataVal(answer, QStringLiteral("result"), value));

    // Once the CDATA is found, the read must end at the matching closing tag; a different closing
    // tag, another element, the end of text or an unclosed section all throw.
    for (const QString& text :
         {QStringLiteral("<R><![CDATA[a]]></X>"), QStringLiteral("<R><![CDATA[a]]><b/></R>"),
          QStringLiteral("<R><![CDATA[a]]>"), QStringLiteral("<R><![CDATA[a")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(MessageOf([&] { ExtractCDataVal(text, QStringLiteral("R"), value); }),
                  QStringLiteral("Invalid XML format"));
    }
}

// ---- Text helpers

TEST(XmlHelpersTest, SplitPair)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Key;
        QString Value;
    };
    // The text is split at the first separator and both parts are trimmed of blanks, CR, LF and
    // tabs; without a separator, the whole trimmed text is the key and the value is empty.
    const Case cases[] = {
        {"Simple", QStringLiteral("error:<ERROR/>"), QStringLiteral("error"),
         QStringLiteral("<ERROR/>")},
        {"BlanksTrimmed", QStringLiteral(" error : \r\n <ERROR/> \t"), QStringLiteral("error"),
         QStringLiteral("<ERROR/>")},
        {"FirstSeparatorOnly", QStringLiteral("a:b:c"), QStringLiteral("a"), QStringLiteral("b:c")},
        {"NoSeparator", QStringLiteral("  name  "), QStringLiteral("name"), QString()},
        {"EmptyParts", QStringLiteral(":"), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QString key = QStringLiteral("stale");
        QString value = QStringLiteral("stale");
        SplitPair(c.Text, u':', key, value);
        EXPECT_EQ(key, c.Key);
        EXPECT_EQ(value, c.Value);
    }
}

TEST(XmlHelpersTest, AppendWithSepAndAppendStr)
{
    struct Case
    {
        const char* Name;
        QString Dest;
        QString Text;
        QString Result;
    };
    // The separator goes in only when both the destination and the text are non-empty.
    const Case cases[] = {
        {"EmptyDestTakesTextWithoutSeparator", QString(), QStringLiteral("/UPDATEMODE"),
         QStringLiteral("/UPDATEMODE")},
        {"BothFilled", QStringLiteral("/ROOTPROCESS:1"), QStringLiteral("/UPDATEMODE"),
         QStringLiteral("/ROOTPROCESS:1 /UPDATEMODE")},
        {"EmptyTextChangesNothing", QStringLiteral("/A"), QString(), QStringLiteral("/A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QString dest = c.Dest;
        AppendWithSep(dest, c.Text, QStringLiteral(" "));
        EXPECT_EQ(dest, c.Result);
    }
    QString dest = QStringLiteral("ab");
    AppendStr(dest, QStringLiteral("cd"));
    EXPECT_EQ(dest, QStringLiteral("abcd"));
}

TEST(XmlHelpersTest, VarToIntDef)
{
    // A null variant gives the default, 0 when none is passed; numeric strings, minus sign
    // included, and integers are converted.
    EXPECT_EQ(VarToIntDef(QVariant()), 0);
    EXPECT_EQ(VarToIntDef(QVariant(), 7), 7);
    EXPECT_EQ(VarToIntDef(QStringLiteral("42"), 7), 42);
    EXPECT_EQ(VarToIntDef(QStringLiteral("-3")), -3);
    EXPECT_EQ(VarToIntDef(15), 15);
    // A string variant is always converted, so "abc", and even an empty string, throw instead of
    // taking the default.
    EXPECT_EQ(MessageOf<EConvertError>([] { VarToIntDef(QStringLiteral("abc")); }),
              QStringLiteral("'abc' is not a valid integer value"));
    EXPECT_EQ(MessageOf<EConvertError>([] { VarToIntDef(QString(), 5); }),
              QStringLiteral("'' is not a valid integer value"));
}

// A FILE element at 50000 levels below the root is found without recursion.
TEST(XmlHelpersTest, DescendantElementsOfADeepDocumentAreFound)
{
    const int depth = 50000;
    const TXMLNode root =
        LoadXMLNode(QStringLiteral("<a>").repeated(depth) + QStringLiteral("<FILE n=\"1\"/>") +
                    QStringLiteral("</a>").repeated(depth));
    // The bound of 1 is met exactly, so the single FILE comes back without an error.
    const QList<TXMLNode> files = DescendantElementsNamed(root, QStringLiteral("FILE"), 1);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().Attribute(QStringLiteral("n")).toString(), QStringLiteral("1"));
}

TEST(XmlHelpersTest, DescendantElementsAreFoundInDocumentOrderUpToTheBound)
{
    // A FILE's nested FILE follows it in document order, the lower-case "file" does not match, and
    // the text between elements is skipped.
    const TXMLNode root = LoadXMLNode(QStringLiteral(
        "<r><FILE n=\"1\"><FILE n=\"2\"/></FILE>text<x><y><FILE n=\"3\"/></y></x><file n=\"no\"/>"
        "<FILE n=\"4\"/></r>"));
    QStringList order;
    for (const TXMLNode& file : DescendantElementsNamed(root, QStringLiteral("FILE"), 4))
        order.append(file.Attribute(QStringLiteral("n")).toString());
    EXPECT_EQ(order, (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(FirstDescendantElementNamed(root, QStringLiteral("FILE"))
                  .Attribute(QStringLiteral("n"))
                  .toString(),
              QStringLiteral("1"));
    // Four matches against a bound of 3 throw, naming the bound and the element.
    EXPECT_EQ(MessageOf([&] { DescendantElementsNamed(root, QStringLiteral("FILE"), 3); }),
              QStringLiteral("XML format error: more than 3 elements \"FILE\""));
    EXPECT_TRUE(DescendantElementsNamed(TXMLNode(), QStringLiteral("FILE"), 3).isEmpty());
    // This start is the childless FILE n 2; its own name does not count, and it has no
    // descendants.
    EXPECT_TRUE(DescendantElementsNamed(root.FirstChild().FirstChild(), QStringLiteral("FILE"), 3)
                    .isEmpty());
}
