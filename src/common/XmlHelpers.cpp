/*
 * Loads XML text into pugixml documents wrapped as TXMLNode, adds the top-level checks that a
 * strict parser makes, and provides helpers to find, read and write elements, attributes and
 * CDATA. ParseDocument feeds the text to pugixml as UTF-8. LoadXMLElement and LoadXMLNode then
 * apply CheckDocumentLevel and FirstElementOf in different orders, with different handling of
 * failure. A second group reads raw markup text without building a tree, decoding named and
 * numeric character references on the way. The remaining helpers trim, split and join strings and
 * convert variants to integers.
 */
#include "common/XmlHelpers.h"
#include "common/IntegerConversion.h"

#include "common/Exceptions.h"

#include <QByteArray>
#include <QStringView>
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace {

// ---- parsing

const unsigned int ParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                  pugi::parse_declaration |
                                  // Fragment parsing keeps text found outside the root element
                                  // as nodes, so that CheckDocumentLevel can reject it; without
                                  // it pugixml silently drops such text.
                                  pugi::parse_fragment;

int LineOfOffset(const QByteArray& AData, ptrdiff_t AOffset)
{
    const ptrdiff_t end = std::clamp<ptrdiff_t>(AOffset, 0, AData.size());
    return 1 + static_cast<int>(std::count(AData.cbegin(), AData.cbegin() + end, '\n'));
}

QString WithLine(const QString& AReason, const QByteArray& AData, ptrdiff_t AOffset)
{
    // A negative offset means no position is known, so the reason goes out without a line.
    if (AOffset < 0)
        return AReason;
    return QStringLiteral("%1 (line %2)").arg(AReason).arg(LineOfOffset(AData, AOffset));
}

// What a strict XML parser demands of the document level and pugixml does not check: one root
// element, nothing but markup (and blanks) around it, the declaration only at the start.
QString CheckDocumentLevel(const pugi::xml_document& ADocument, const QByteArray& AData)
{
    int elements = 0;
    bool first = true;
    // Only the document's direct children are walked; first turns false after a node of any kind,
    // so a declaration after a comment is rejected too.
    for (pugi::xml_node child = ADocument.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return WithLine(QStringLiteral("Invalid at the top level of the document"), AData,
                            child.offset_debug());
        case pugi::node_declaration:
            if (!first)
                return WithLine(
                    QStringLiteral("XML declaration allowed only at the start of the document"),
                    AData, child.offset_debug());
            break;
        case pugi::node_element:
            // The second element fails here; a document with no element passes and is left to
            // FirstElementOf.
            if (++elements > 1)
                return WithLine(QStringLiteral("Only one top level element is allowed"), AData,
                                child.offset_debug());
            break;
        default:
            break;
        }
        first = false;
    }
    return QString();
}

// Parses AText into a new document. Returns the parser's reason when the markup is broken,
// empty otherwise; the document level is left to CheckDocumentLevel.
QString ParseDocument(const QString& AText, std::shared_ptr<pugi::xml_document>& ADocument,
                      QByteArray& AData)
{
    // Each call gets a fresh document; AData keeps the UTF-8 bytes so that error offsets can be
    // mapped to lines.
    ADocument = std::make_shared<pugi::xml_document>();
    AData = AText.toUtf8();
    // The text is already decoded: an encoding named by its declaration must not be applied.
    const pugi::xml_parse_result result = ADocument->load_buffer(
        AData.constData(), static_cast<size_t>(AData.size()), ParseOptions, pugi::encoding_utf8);
    // pugixml's offset points into AData's UTF-8 bytes, the same bytes LineOfOffset counts
    // newlines in.
    if (!result)
        return WithLine(QString::fromUtf8(result.description()), AData, result.offset);
    return QString();
}

TXMLNode FirstElementOf(const std::shared_ptr<pugi::xml_document>& ADocument)
{
    // Any non-element child, such as the declaration or a comment, is skipped; a null node comes
    // back when no element exists.
    for (pugi::xml_node child = ADocument->first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            return TXMLNode(ADocument, child);
    return TXMLNode();
}

// ---- conversions

QString VarToStr(const QVariant& AValue)
{
    return AValue.isNull() ? QString() : AValue.toString();
}

// Blanks in the platform's sense: every character up to and including the space.
QString TrimBlanks(const QString& AText)
{
    qsizetype first = 0;
    qsizetype last = AText.size();
    // Trims from both ends; all-blank text gives an empty string, because first reaches last.
    while (first < last && AText.at(first).unicode() <= u' ')
        ++first;
    while (last > first && AText.at(last - 1).unicode() <= u' ')
        --last;
    return AText.mid(first, last - first);
}

// ---- character references

struct TNamedReference
{
    std::string_view Name;
    char32_t Code;
};

// The named character references of HTML 4 and "apos", sorted by name (ordinal).
constexpr TNamedReference NamedReferences[] = {
    {"AElig", 0x00C6},   {"Aacute", 0x00C1},  {"Acirc", 0x00C2},    {"Agrave", 0x00C0},
    {"Alpha", 0x0391},   {"Aring", 0x00C5},   {"Atilde", 0x00C3},   {"Auml", 0x00C4},
    {"Beta", 0x0392},    {"Ccedil", 0x00C7},  {"Chi", 0x03A7},      {"Dagger", 0x2021},
    {"Delta", 0x0394},   {"ETH", 0x00D0},     {"Eacute", 0x00C9},   {"Ecirc", 0x00CA},
    {"Egrave", 0x00C8},  {"Epsilon", 0x0395}, {"Eta", 0x0397},      {"Euml", 0x00CB},
    {"Gamma", 0x0393},   {"Iacute", 0x00CD},  {"Icirc", 0x00CE},    {"Igrave", 0x00CC},
    {"Iota", 0x0399},    {"Iuml", 0x00CF},    {"Kappa", 0x039A},    {"Lambda", 0x039B},
    {"Mu", 0x039C},      {"Ntilde", 0x00D1},  {"Nu", 0x039D},       {"OElig", 0x0152},
    {"Oacute", 0x00D3},  {"Ocirc", 0x00D4},   {"Ograve", 0x00D2},   {"Omega", 0x03A9},
    {"Omicron", 0x039F}, {"Oslash", 0x00D8},  {"Otilde", 0x00D5},   {"Ouml", 0x00D6},
    {"Phi", 0x03A6},     {"Pi", 0x03A0},      {"Prime", 0x2033},    {"Psi", 0x03A8},
    {"Rho", 0x03A1},     {"Scaron", 0x0160},  {"Sigma", 0x03A3},    {"THORN", 0x00DE},
    {"Tau", 0x03A4},     {"Theta", 0x0398},   {"Uacute", 0x00DA},   {"Ucirc", 0x00DB},
    {"Ugrave", 0x00D9},  {"Upsilon", 0x03A5}, {"Uuml", 0x00DC},     {"Xi", 0x039E},
    {"Yacute", 0x00DD},  {"Yuml", 0x0178},    {"Zeta", 0x0396},     {"aacute", 0x00E1},
    {"acirc", 0x00E2},   {"acute", 0x00B4},   {"aelig", 0x00E6},    {"agrave", 0x00E0},
    {"alefsym", 0x2135}, {"alpha", 0x03B1},   {"amp", 0x0026},      {"and", 0x2227},
    {"ang", 0x2220},     {"apos", 0x0027},    {"aring", 0x00E5},    {"asymp", 0x2248},
    {"atilde", 0x00E3},  {"auml", 0x00E4},    {"bdquo", 0x201E},    {"beta", 0x03B2},
    {"brvbar", 0x00A6},  {"bull", 0x2022},    {"cap", 0x2229},      {"ccedil", 0x00E7},
    {"cedil", 0x00B8},   {"cent", 0x00A2},    {"chi", 0x03C7},      {"circ", 0x02C6},
    {"clubs", 0x2663},   {"cong", 0x2245},    {"copy", 0x00A9},     {"crarr", 0x21B5},
    {"cup", 0x222A},     {"curren", 0x00A4},  {"dArr", 0x21D3},     {"dagger", 0x2020},
    {"darr", 0x2193},    {"deg", 0x00B0},     {"delta", 0x03B4},    {"diams", 0x2666},
    {"divide", 0x00F7},  {"eacute", 0x00E9},  {"ecirc", 0x00EA},    {"egrave", 0x00E8},
    {"empty", 0x2205},   {"emsp", 0x2003},    {"ensp", 0x2002},     {"epsilon", 0x03B5},
    {"equiv", 0x2261},   {"eta", 0x03B7},     {"eth", 0x00F0},      {"euml", 0x00EB},
    {"euro", 0x20AC},    {"exist", 0x2203},   {"fnof", 0x0192},     {"forall", 0x2200},
    {"frac12", 0x00BD},  {"frac14", 0x00BC},  {"frac34", 0x00BE},   {"frasl", 0x2044},
    {"gamma", 0x03B3},   {"ge", 0x2265},      {"gt", 0x003E},       {"hArr", 0x21D4},
    {"harr", 0x2194},    {"hearts", 0x2665},  {"hellip", 0x2026},   {"iacute", 0x00ED},
    {"icirc", 0x00EE},   {"iexcl", 0x00A1},   {"igrave", 0x00EC},   {"image", 0x2111},
    {"infin", 0x221E},   {"int", 0x222B},     {"iota", 0x03B9},     {"iquest", 0x00BF},
    {"isin", 0x2208},    {"iuml", 0x00EF},    {"kappa", 0x03BA},    {"lArr", 0x21D0},
    {"lambda", 0x03BB},  {"lang", 0x2329},    {"laquo", 0x00AB},    {"larr", 0x2190},
    {"lceil", 0x2308},   {"ldquo", 0x201C},   {"le", 0x2264},       {"lfloor", 0x230A},
    {"lowast", 0x2217},  {"loz", 0x25CA},     {"lrm", 0x200E},      {"lsaquo", 0x2039},
    {"lsquo", 0x2018},   {"lt", 0x003C},      {"macr", 0x00AF},     {"mdash", 0x2014},
    {"micro", 0x00B5},   {"middot", 0x00B7},  {"minus", 0x2212},    {"mu", 0x03BC},
    {"nabla", 0x2207},   {"nbsp", 0x00A0},    {"ndash", 0x2013},    {"ne", 0x2260},
    {"ni", 0x220B},      {"not", 0x00AC},     {"notin", 0x2209},    {"nsub", 0x2284},
    {"ntilde", 0x00F1},  {"nu", 0x03BD},      {"oacute", 0x00F3},   {"ocirc", 0x00F4},
    {"oelig", 0x0153},   {"ograve", 0x00F2},  {"oline", 0x203E},    {"omega", 0x03C9},
    {"omicron", 0x03BF}, {"oplus", 0x2295},   {"or", 0x2228},       {"ordf", 0x00AA},
    {"ordm", 0x00BA},    {"oslash", 0x00F8},  {"otilde", 0x00F5},   {"otimes", 0x2297},
    {"ouml", 0x00F6},    {"para", 0x00B6},    {"part", 0x2202},     {"permil", 0x2030},
    {"perp", 0x22A5},    {"phi", 0x03C6},     {"pi", 0x03C0},       {"piv", 0x03D6},
    {"plusmn", 0x00B1},  {"pound", 0x00A3},   {"prime", 0x2032},    {"prod", 0x220F},
    {"prop", 0x221D},    {"psi", 0x03C8},     {"quot", 0x0022},     {"rArr", 0x21D2},
    {"radic", 0x221A},   {"rang", 0x232A},    {"raquo", 0x00BB},    {"rarr", 0x2192},
    {"rceil", 0x2309},   {"rdquo", 0x201D},   {"real", 0x211C},     {"reg", 0x00AE},
    {"rfloor", 0x230B},  {"rho", 0x03C1},     {"rlm", 0x200F},      {"rsaquo", 0x203A},
    {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"scaron", 0x0161},   {"sdot", 0x22C5},
    {"sect", 0x00A7},    {"shy", 0x00AD},     {"sigma", 0x03C3},    {"sigmaf", 0x03C2},
    {"sim", 0x223C},     {"spades", 0x2660},  {"sub", 0x2282},      {"sube", 0x2286},
    {"sum", 0x2211},     {"sup", 0x2283},     {"sup1", 0x00B9},     {"sup2", 0x00B2},
    {"sup3", 0x00B3},    {"supe", 0x2287},    {"szlig", 0x00DF},    {"tau", 0x03C4},
    {"there4", 0x2234},  {"theta", 0x03B8},   {"thetasym", 0x03D1}, {"thinsp", 0x2009},
    {"thorn", 0x00FE},   {"tilde", 0x02DC},   {"times", 0x00D7},    {"trade", 0x2122},
    {"uArr", 0x21D1},    {"uacute", 0x00FA},  {"uarr", 0x2191},     {"ucirc", 0x00FB},
    {"ugrave", 0x00F9},  {"uml", 0x00A8},     {"upsih", 0x03D2},    {"upsilon", 0x03C5},
    {"uuml", 0x00FC},    {"weierp", 0x2118},  {"xi", 0x03BE},       {"yacute", 0x00FD},
    {"yen", 0x00A5},     {"yuml", 0x00FF},    {"zeta", 0x03B6},     {"zwj", 0x200D},
    {"zwnj", 0x200C},
};

bool DecodeNamedReference(QStringView AName, char32_t& ACode)
{
    // A name with any character above 0x7F cannot be in the table and fails before the search.
    std::string name;
    name.reserve(static_cast<size_t>(AName.size()));
    for (const QChar c : AName) {
        if (c.unicode() > 0x7F)
            return false;
        name += static_cast<char>(c.unicode());
    }
    // The binary search depends on the table's ordinal order; matching is exact and
    // case-sensitive, so "Eacute" and "eacute" are separate entries.
    const auto found = std::lower_bound(
        std::begin(NamedReferences), std::end(NamedReferences), name,
        [](const TNamedReference& AEntry, const std::string& AKey) { return AEntry.Name < AKey; });
    if (found == std::end(NamedReferences) || found->Name != name)
        return false;
    ACode = found->Code;
    return true;
}

bool DecodeNumericReference(QStringView ADigits, char32_t& ACode)
{
    // Hex when the first character is x or X: "x41" and "65" both give 65.
    int base = 10;
    if (ADigits.startsWith(u'x') || ADigits.startsWith(u'X')) {
        base = 16;
        ADigits = ADigits.mid(1);
    }
    if (ADigits.isEmpty())
        return false;
    // Every character must be a digit of the base, so anything else, a second x included, keeps
    // the reference as written.
    for (const QChar c : ADigits)
        if (!(c >= u'0' && c <= u'9') &&
            !(base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))))
            return false;
    bool ok = false;
    // A value too large for qulonglong leaves ok false and is rejected below like any other
    // out-of-range code.
    const qulonglong code = ADigits.toULongLong(&ok, base);
    // A reference to no character at all (0, a surrogate, past the last plane) stays as written.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    ACode = static_cast<char32_t>(code);
    return true;
}

// AReference runs from "&" to ";" inclusive. An unknown one is returned unchanged.
QString DecodeCharacterReference(QStringView AReference)
{
    // Drops the leading & and trailing ;, so "&#x41;" leaves "#x41".
    const QStringView body = AReference.mid(1, AReference.size() - 2);
    char32_t code = 0;
    const bool known = body.startsWith(u'#') ? DecodeNumericReference(body.mid(1), code)
                                             : DecodeNamedReference(body, code);
    if (!known)
        return AReference.toString();
    // fromUcs4 turns a code above 0xFFFF into a surrogate pair.
    return QString::fromUcs4(&code, 1);
}

[[noreturn]] void RaiseInvalidFormat()
{
    throw Exception(QStringLiteral("Invalid XML format"));
}

// ---- node helpers

TXMLNode FirstDescendantNamed(const TXMLNode& ANode, const QString& AName)
{
    // Names are compared as UTF-8 bytes, exactly and case-sensitively.
    const QByteArray name = AName.toUtf8();
    // find_node walks the subtree in document order without recursion, so a deeply nested
    // answer cannot exhaust the stack.
    const pugi::xml_node found = ANode.Native().find_node([&name](pugi::xml_node ANext) {
        return ANext.type() == pugi::node_element && name == ANext.name();
    });
    return ANode.WrapNative(found);
}

} // namespace

// ---- DOM layer

TXMLNode LoadXMLElement(const QString& AText, bool ARaise)
{
    std::shared_ptr<pugi::xml_document> document;
    QByteArray data;
    // Each step runs only when the one before left reason empty, so reason holds the first
    // failure.
    QString reason = ParseDocument(AText, document, data);
    if (reason.isEmpty())
        reason = CheckDocumentLevel(*document, data);
    TXMLNode root;
    if (reason.isEmpty()) {
        root = FirstElementOf(document);
        if (!root)
            reason = QStringLiteral("No document element found");
    }
    // With ARaise false, a failure is silent: the caller gets a null node and the reason is
    // dropped.
    if (!root && ARaise)
        throw Exception(QStringLiteral("Error loading XML:\r\n") + reason);
    return root;
}

TXMLNode FindChildElement(const TXMLNode& AElement, const QString& AName)
{
    // Direct children only, with the name compared case-sensitively; FindChildNode below compares
    // without case.
    for (TXMLNode child = AElement.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement() && child.NodeName() == AName)
            return child;
    return TXMLNode();
}

TXMLNode FirstChildElement(const TXMLNode& AElement)
{
    for (TXMLNode child = AElement.FirstChild(); child; child = child.NextSibling())
        if (child.IsElement())
            return child;
    return TXMLNode();
}

TXMLNode NextSiblingElement(const TXMLNode& AElement)
{
    // Not simply the next element: this is the next sibling element with AElement's own name, so
    // repeated calls step through a run of like-named elements.
    const QString name = AElement.NodeName();
    for (TXMLNode sibling = AElement.NextSibling(); sibling; sibling = sibling.NextSibling())
        if (sibling.IsElement() && sibling.NodeName() == name)
            return sibling;
    return TXMLNode();
}

QString GetCDataText(const TXMLNode& ANode)
{
    QString text;
    // Concatenates every direct CDATA child in order; text nodes between them are left out.
    for (TXMLNode child = ANode.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == TXMLNodeType::CData)
            text += child.NodeValue();
    return text;
}

QString GetElementCDataText(const TXMLNode& AElement, const QString& ATagName)
{
    // Searches the whole subtree for the first element with that tag, not only the direct
    // children.
    return GetCDataText(FirstDescendantNamed(AElement, ATagName));
}

TXMLNode FirstDescendantElementNamed(const TXMLNode& ANode, const QString& AName)
{
    return FirstDescendantNamed(ANode, AName);
}

QList<TXMLNode> DescendantElementsNamed(const TXMLNode& ANode, const QString& AName,
                                        qsizetype AMaxCount)
{
    QList<TXMLNode> found;
    const pugi::xml_node root = ANode.Native();
    // A null node gives an empty list; ANode itself is never matched, only what lies below it.
    if (!root)
        return found;
    const QByteArray name = AName.toUtf8();
    // Depth first in document order with the tree's own links as the stack.
    pugi::xml_node node = root.first_child();
    while (node && node != root) {
        if (node.type() == pugi::node_element && name == node.name()) {
            // Matches beyond AMaxCount raise rather than being cut off: with AMaxCount 2 the third
            // match throws, and with 0 the first one does.
            if (found.size() >= AMaxCount)
                throw Exception(QStringLiteral("XML format error: more than %1 elements \"%2\"")
                                    .arg(AMaxCount)
                                    .arg(AName));
            found.append(ANode.WrapNative(node));
        }
        // Goes down first; at a node with no child, it climbs until an ancestor has a next sibling
        // and stops on reaching root, so nothing outside ANode's subtree is visited.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node != root)
            node = node.next_sibling();
    }
    return found;
}

// ---- Node layer

TXMLNode NewXMLNode(const QString& ARootName)
{
    const TXMLNode document = TXMLNode::NewDocument();
    // The declaration is appended before the root element, so it comes first in the document.
    pugi::xml_node declaration = document.Native().append_child(pugi::node_declaration);
    declaration.set_name("xml");
    declaration.append_attribute("version").set_value("1.0");
    // The new element under the document is returned, not the document itself.
    return document.AddChild(ARootName);
}

TXMLNode LoadXMLNode(const QString& AText)
{
    std::shared_ptr<pugi::xml_document> document;
    QByteArray data;
    const QString reason = ParseDocument(AText, document, data);
    if (!reason.isEmpty())
        throw Exception(reason);
    // Text without any element is "not XML" to the callers, whatever else it holds: the root
    // error comes before complaints about stray text at the top level.
    TXMLNode root = FirstElementOf(document);
    if (!root)
        throw Exception(QStringLiteral("XML format error: root not found!\r\r") + AText.left(100));
    const QString levelError = CheckDocumentLevel(*document, data);
    if (!levelError.isEmpty())
        throw Exception(levelError);
    return root;
}

bool FindChildNode(const TXMLNode& ANode, const QString& AName, TXMLNode& AChild)
{
    for (TXMLNode child = ANode.FirstChild(); child; child = child.NextSibling()) {
        // Case-insensitive, unlike FindChildElement; the first match wins.
        if (child.IsElement() && child.NodeName().compare(AName, Qt::CaseInsensitive) == 0) {
            AChild = child;
            return true;
        }
    }
    // AChild is reset on failure, so the caller never keeps a stale node.
    AChild = TXMLNode();
    return false;
}

TXMLNode GetChildNode(const TXMLNode& ANode, const QString& AName)
{
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child))
        throw Exception(
            QStringLiteral("XML format error: child node with name \"%1\" not found").arg(AName));
    return child;
}

TXMLChildNodeEnumerator TXMLChildNodeEnumeration::GetEnumerator() const
{
    return TXMLChildNodeEnumerator(*this);
}

TXMLChildNodeEnumerator TXMLChildNodeEnumeration::begin() const
{
    // begin() moves to the first element child at once, so range-for sees it as current;
    // GetEnumerator above does not, leaving the first MoveNext to the caller.
    TXMLChildNodeEnumerator enumerator(*this);
    enumerator.MoveNext();
    return enumerator;
}

TXMLChildNodeEnumerator::TXMLChildNodeEnumerator(const TXMLChildNodeEnumeration& AEnumeration)
    : FEnumeration(AEnumeration)
{}

bool TXMLChildNodeEnumerator::MoveNext()
{
    // Once MoveNext has returned false, it keeps returning false.
    if (!FCanModeNext)
        return false;
    // The child list is taken once, on the first move; children added or removed later are not
    // seen by this enumerator.
    if (FIndex < 0)
        FChildNodes = FEnumeration.FNode.ChildNodes();
    // Text, comment and other non-element children are stepped over.
    while (++FIndex < FChildNodes.size()) {
        if (FChildNodes.at(FIndex).IsElement()) {
            FCurrentNode = FChildNodes.at(FIndex);
            return true;
        }
    }
    FCanModeNext = false;
    // Past the end, the current node becomes a null node.
    FCurrentNode = TXMLNode();
    return false;
}

TXMLChildNodeEnumeration ChildElements(const TXMLNode& ANode)
{
    return TXMLChildNodeEnumeration{ANode};
}

bool ReadAttr(const TXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    AValue = ANode.Attribute(AName);
    // Found means the value returned by Attribute is not null.
    return !AValue.isNull();
}

bool ReadAttrStr(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    QVariant value;
    const bool found = ReadAttr(ANode, AName, value);
    // AValue is assigned even when nothing is found, to an empty string.
    AValue = VarToStr(value);
    return found;
}

bool ReadAttrNotEmpty(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    // An attribute that is present but empty counts as absent here.
    return ReadAttrStr(ANode, AName, AValue) && !AValue.isEmpty();
}

QVariant GetAttr(const TXMLNode& ANode, const QString& AName)
{
    QVariant value;
    if (!ReadAttr(ANode, AName, value))
        throw Exception(QStringLiteral("XMLPr: XML node \"%1\" has no attribute \"%2\"")
                            .arg(ANode.NodeName(), AName));
    return value;
}

QVariant GetAttrDef(const TXMLNode& ANode, const QString& AName, const QVariant& ADefault)
{
    QVariant value;
    // ADefault is used only when ReadAttr reports no value.
    return ReadAttr(ANode, AName, value) ? value : ADefault;
}

bool ReadChildValue(const TXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    // Cleared first, so a missing child leaves a null variant.
    AValue = QVariant();
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child))
        return false;
    const QList<TXMLNode> content = child.ChildNodes();
    // An empty element counts as found with a null value, which ReadChildStr turns into an empty
    // string.
    if (content.isEmpty())
        return true;
    const TXMLNodeType type = content.first().NodeType();
    // Anything but exactly one text or CDATA node, such as mixed or nested content, raises instead
    // of picking one.
    if (content.size() != 1 || (type != TXMLNodeType::Text && type != TXMLNodeType::CData))
        throw Exception(QStringLiteral("Element \"%1\" does not contain a single text node")
                            .arg(child.NodeName()));
    AValue = content.first().NodeValue();
    return true;
}

bool ReadChildStr(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    QVariant value;
    const bool found = ReadChildValue(ANode, AName, value);
    AValue = VarToStr(value);
    return found;
}

QVariant GetChildCData(const TXMLNode& ANode, const QString& AName)
{
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child))
        return QVariant();
    return GetCDataText(child);
}

TXMLNode SetChildCData(const TXMLNode& ANode, const QString& AName, const QVariant& AValue)
{
    const QString text = VarToStr(AValue);
    TXMLNode child;
    if (FindChildNode(ANode, AName, child)) {
        const QList<TXMLNode> content = child.ChildNodes();
        // A lone CDATA child is reused and its value replaced in place; that CDATA node is
        // returned.
        if (content.size() == 1 && content.first().NodeType() == TXMLNodeType::CData) {
            content.first().SetNodeValue(text);
            return content.first();
        }
        // Any other content goes, a lone text node included: left in place it would be sent
        // along with the new value and read back as part of it.
        child.RemoveChildren();
    } else {
        // A missing child is created as a new element under ANode.
        child = ANode.AddChild(AName);
    }
    return child.AddCData(text);
}

// ---- Raw-text readers

QString DecodeLineBreaks(const QString& AText, bool ACRLF)
{
    static const QString CR = QStringLiteral("&#13;");
    static const QString LF = QStringLiteral("&#10;");
    // Text containing neither reference is returned as is, without running the loop.
    if (!AText.contains(CR) && !AText.contains(LF))
        return AText;
    QString result;
    result.reserve(AText.size() + AText.size() / 5);
    const QStringView text(AText);
    qsizetype i = 0;
    while (i < text.size()) {
        const QStringView rest = text.mid(i);
        // &#13; is dropped and each &#10; becomes the chosen break: "a&#13;&#10;b" gives "a\r\nb"
        // with ACRLF and "a\nb" without.
        if (rest.startsWith(CR)) {
            i += CR.size();
        } else if (rest.startsWith(LF)) {
            result += ACRLF ? QStringLiteral("\r\n") : QStringLiteral("\n");
            i += LF.size();
        } else {
            result += text.at(i);
            ++i;
        }
    }
    return result;
}

bool FindBetween(const QString& AText, const QString& AStart, const QString& AEnd, QString& AValue)
{
    AValue.clear();
    // Empty markers are refused rather than matching at offset 0.
    if (AStart.isEmpty() || AEnd.isEmpty())
        return false;
    const qsizetype start = AText.indexOf(AStart);
    if (start < 0)
        return false;
    const qsizetype from = start + AStart.size();
    // The end marker is searched only after the start marker: in "<a>5</a>" with "<a>" and "</a>",
    // the value is "5".
    const qsizetype end = AText.indexOf(AEnd, from);
    if (end < 0)
        return false;
    AValue = AText.mid(from, end - from);
    return true;
}

QString ExtractVal(const QString& AText, const QString& AStart, const QString& AEnd)
{
    QString value;
    if (!FindBetween(AText, AStart, AEnd, value))
        throw Exception(QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
    return value;
}

int ExtractIntVal(const QString& AText, const QString& AStart, const QString& AEnd)
{
    return StrToInt(ExtractVal(AText, AStart, AEnd));
}

bool ExtractCDataVal(const QString& AText, const QString& ATag, QString& AValue)
{
    AValue.clear();
    const QString openTag = QStringLiteral("<%1>").arg(ATag);
    // The CDATA section must follow the opening tag with nothing in between.
    const qsizetype start = AText.indexOf(openTag + QStringLiteral("<![CDATA["));
    if (start < 0)
        return false;
    // pos points at "<![CDATA[", so ReadXMLText takes that CDATA and any text or further CDATA
    // after it, up to other markup.
    qsizetype pos = start + openTag.size();
    QString value = ReadXMLText(AText, pos);
    // The read must stop exactly at the closing tag; otherwise the format is rejected.
    if (!QStringView(AText).mid(pos).startsWith(QStringLiteral("</%1>").arg(ATag)))
        RaiseInvalidFormat();
    AValue = value;
    return true;
}

QString ReadXMLText(const QString& AText, qsizetype& APos)
{
    static const QString CDataStart = QStringLiteral("<![CDATA[");
    static const QString CDataEnd = QStringLiteral("]]>");
    const QStringView text(AText);
    QString value;
    for (;;) {
        // Plain text up to the next "<", with each reference from & to ; decoded; an & with no
        // later ; raises.
        while (APos < text.size() && text.at(APos) != u'<') {
            if (text.at(APos) == u'&') {
                const qsizetype semicolon = text.indexOf(u';', APos + 1);
                if (semicolon < 0)
                    RaiseInvalidFormat();
                // Unknown references stay as written, so "&foo;" is kept as "&foo;".
                value += DecodeCharacterReference(text.mid(APos, semicolon - APos + 1));
                APos = semicolon + 1;
            } else {
                value += text.at(APos);
                ++APos;
            }
        }
        // Any "<" other than a CDATA start ends the text and leaves APos on it for the caller to
        // check.
        if (APos >= text.size() || !text.mid(APos).startsWith(CDataStart))
            return value;
        const qsizetype contentStart = APos + CDataStart.size();
        const qsizetype contentEnd = text.indexOf(CDataEnd, contentStart);
        if (contentEnd < 0)
            RaiseInvalidFormat();
        // CDATA content is taken literally, references included, and the loop then reads on after
        // "]]>".
        value += text.mid(contentStart, contentEnd - contentStart);
        APos = contentEnd + CDataEnd.size();
    }
}

// ---- Text helpers

void SplitPair(const QString& AText, QChar ASeparator, QString& AName, QString& AValue)
{
    // Only the first separator splits: "a=b=c" on "=" gives "a" and "b=c".
    const qsizetype separator = AText.indexOf(ASeparator);
    if (separator < 0) {
        AName = TrimBlanks(AText);
        AValue.clear();
        return;
    }
    // Read both parts before writing: AText may be one of the outputs.
    const QString name = TrimBlanks(AText.left(separator));
    const QString value = TrimBlanks(AText.mid(separator + 1));
    AName = name;
    AValue = value;
}

void AppendStr(QString& ADest, const QString& AText)
{
    ADest += AText;
}

void AppendWithSep(QString& ADest, const QString& AText, const QString& ASep)
{
    if (AText.isEmpty())
        return;
    // The separator goes only between non-empty parts: appending "x" and then "y" to "" with ","
    // gives "x,y".
    if (ADest.isEmpty())
        ADest = AText;
    else
        ADest += ASep + AText;
}

int VarToIntDef(const QVariant& AValue, int ADefault)
{
    if (AValue.isNull())
        return ADefault;
    // Strings and byte arrays go through StrToInt; other types go through toInt, raising
    // EConvertError when that fails.
    switch (AValue.typeId()) {
    case QMetaType::QString:
        return StrToInt(AValue.toString());
    case QMetaType::QByteArray:
        return StrToInt(QString::fromUtf8(AValue.toByteArray()));
    default:
        break;
    }
    bool ok = false;
    const int value = AValue.toInt(&ok);
    if (!ok)
        throw EConvertError(
            QStringLiteral("Could not convert variant of type (%1) into type (Integer)")
                .arg(QString::fromLatin1(AValue.typeName())));
    return value;
}
