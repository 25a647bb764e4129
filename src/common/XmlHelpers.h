#pragma once

// The routines through which every module reads and builds XML, so that all of them treat
// missing elements and attributes alike and fail with the same messages.
//
// Two layers share the one node handle `TXMLNode`:
// - the DOM layer (LoadXMLElement ... GetElementCDataText): exact names, nil-tolerant lookups;
// - the node layer (NewXMLNode ... SetChildCData): element names compared ignoring letter case,
//   attributes read as variants (a null QVariant when missing).
// Beside them, raw-text readers take values out of XML text without parsing it, and a few text
// helpers serve the same callers.
//
// Failures raise `Exception` with the messages given below; integer conversions raise
// `EConvertError` ("'%s' is not a valid integer value"). The Boolean operations never raise for
// a missing element, attribute or marker. Everything here is stateless; a document and its
// nodes are used by one thread at a time.

#include "common/XmlNode.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QVariant>
#include <iterator>

// ---- DOM layer

// Parses AText and returns the document element. A text that does not parse, or has no
// element, raises "Error loading XML:\r\n" followed by the parser's reason when ARaise is set,
// and gives a null node otherwise.
TXMLNode LoadXMLElement(const QString& AText, bool ARaise);
// The first child element named exactly AName; null when none or when AElement is null.
TXMLNode FindChildElement(const TXMLNode& AElement, const QString& AName);
// The first child element; null when none or when AElement is null.
TXMLNode FirstChildElement(const TXMLNode& AElement);
// The next following sibling element with the same name as AElement; null when none.
TXMLNode NextSiblingElement(const TXMLNode& AElement);
// The texts of ANode's CDATA-section children, concatenated in order; empty when none.
QString GetCDataText(const TXMLNode& ANode);
// GetCDataText of the first descendant element named exactly ATagName (document order).
QString GetElementCDataText(const TXMLNode& AElement, const QString& ATagName);
// Every descendant element of ANode named exactly AName, in document order, found without
// recursion (the depth of an answer is the sender's choice). More than AMaxCount of them raise
// "XML format error: more than %d elements \"%s\"" before any more is collected.
// The first descendant element of ANode named exactly AName (document order), found without
// recursion; null when there is none.
TXMLNode FirstDescendantElementNamed(const TXMLNode& ANode, const QString& AName);
QList<TXMLNode> DescendantElementsNamed(const TXMLNode& ANode, const QString& AName,
                                        qsizetype AMaxCount);

// ---- Node layer

// A new document of version "1.0" with a root element ARootName; returns the root.
TXMLNode NewXMLNode(const QString& ARootName);
// Parses AText and returns the document's first element. Malformed markup raises the parser's
// error ("<reason> (line N)"); a text without any element (empty, only a comment or processing
// instruction, plain text) raises "XML format error: root not found!\r\r" followed by at most
// the first 100 characters of AText.
TXMLNode LoadXMLNode(const QString& AText);
// The first child element whose name equals AName ignoring letter case.
bool FindChildNode(const TXMLNode& ANode, const QString& AName, TXMLNode& AChild);
// FindChildNode, raising "XML format error: child node with name \"%s\" not found".
TXMLNode GetChildNode(const TXMLNode& ANode, const QString& AName);

class TXMLChildNodeEnumerator;

// `for (const TXMLNode& child : ChildElements(node))` visits the element children of node.
struct TXMLChildNodeEnumeration
{
    TXMLNode FNode;

    TXMLChildNodeEnumerator GetEnumerator() const;
    TXMLChildNodeEnumerator begin() const;
    std::default_sentinel_t end() const noexcept { return std::default_sentinel; }
};

// Visits the element children of a node, skipping text, comments and other nodes. The list of
// children is taken on the first step, so the element just reached may be removed from its
// parent during the visit; removing other children of the node while visiting is not allowed.
class TXMLChildNodeEnumerator
{
public:
    explicit TXMLChildNodeEnumerator(const TXMLChildNodeEnumeration& AEnumeration);

    // Advances to the next element child; false once the list is exhausted, and from then on.
    bool MoveNext();
    const TXMLNode& Current() const noexcept { return FCurrentNode; }

    // Range-for support: begin() has already taken the first step.
    const TXMLNode& operator*() const noexcept { return FCurrentNode; }
    TXMLChildNodeEnumerator& operator++()
    {
        MoveNext();
        return *this;
    }
    bool operator==(std::default_sentinel_t) const noexcept { return FCurrentNode.IsNull(); }

private:
    TXMLChildNodeEnumeration FEnumeration;
    bool FCanModeNext = true;
    qsizetype FIndex = -1;
    QList<TXMLNode> FChildNodes;
    TXMLNode FCurrentNode;
};

TXMLChildNodeEnumeration ChildElements(const TXMLNode& ANode);

// The attribute's value (its text); true when it is present.
bool ReadAttr(const TXMLNode& ANode, const QString& AName, QVariant& AValue);
// ReadAttr as text, empty when missing; true when present.
bool ReadAttrStr(const TXMLNode& ANode, const QString& AName, QString& AValue);
// ReadAttrStr; true only when present and not empty.
bool ReadAttrNotEmpty(const TXMLNode& ANode, const QString& AName, QString& AValue);
// ReadAttr, raising "XMLPr: XML node \"%s\" has no attribute \"%s\"" (node name, attribute).
QVariant GetAttr(const TXMLNode& ANode, const QString& AName);
// ReadAttr, or ADefault when the attribute is missing.
QVariant GetAttrDef(const TXMLNode& ANode, const QString& AName, const QVariant& ADefault);
// FindChildNode, then the child's value: its text when its only child is a text or CDATA node,
// null when it has no children; a child with any other content raises "Element \"%s\" does not
// contain a single text node". The result tells whether the child exists.
bool ReadChildValue(const TXMLNode& ANode, const QString& AName, QVariant& AValue);
// ReadChildValue as text (empty for null).
bool ReadChildStr(const TXMLNode& ANode, const QString& AName, QString& AValue);
// Null when the child element AName is missing; otherwise the concatenated texts of its CDATA
// sections as a QString (empty when it has none).
QVariant GetChildCData(const TXMLNode& ANode, const QString& AName);
// Makes AValue's text (empty for null) the only content of the child element AName, as one
// CDATA section: an existing single CDATA section is rewritten, any other content is removed,
// a missing child is appended. Returns the CDATA node.
TXMLNode SetChildCData(const TXMLNode& ANode, const QString& AName, const QVariant& AValue);

// ---- Raw-text readers

// Drops every "&#13;" and turns every "&#10;" into CR LF (ACRLF) or LF; copies all else.
QString DecodeLineBreaks(const QString& AText, bool ACRLF);
// The text between the first AStart and the first AEnd after it; false and empty when either
// marker is missing or empty.
bool FindBetween(const QString& AText, const QString& AStart, const QString& AEnd, QString& AValue);
// FindBetween, raising "XMLPr.ExtractVal:\rXML format error!".
QString ExtractVal(const QString& AText, const QString& AStart, const QString& AEnd);
// ExtractVal as a decimal integer; EConvertError for anything else.
int ExtractIntVal(const QString& AText, const QString& AStart, const QString& AEnd);
// The value of an element ATag written as "<ATag>" directly followed by a CDATA section: the
// text read by ReadXMLText up to the closing "</ATag>". False and empty when "<ATag><![CDATA["
// does not occur; "Invalid XML format" when the closing tag does not follow the value.
bool ExtractCDataVal(const QString& AText, const QString& ATag, QString& AValue);
// Reads character data and CDATA sections from APos (0-based) up to the next tag other than a
// CDATA section, or to the end of the text. Character references (HTML named ones and numeric
// ones) are decoded; an unknown reference is kept as written. APos is left on the "<" that
// ended the text, or at the end. "Invalid XML format" for a "&" without a following ";" or a
// CDATA section without its "]]>".
QString ReadXMLText(const QString& AText, qsizetype& APos);

// ---- Text helpers

// Splits at the first ASeparator into name and value, both trimmed of blanks and control
// characters; without a separator the whole trimmed text is the name and the value is empty.
void SplitPair(const QString& AText, QChar ASeparator, QString& AName, QString& AValue);
void AppendStr(QString& ADest, const QString& AText);
// Nothing for an empty AText; ADest := AText for an empty ADest; else ADest + ASep + AText.
void AppendWithSep(QString& ADest, const QString& AText, const QString& ASep);
// ADefault for a null variant, otherwise the value as an integer (EConvertError when it is
// not one).
int VarToIntDef(const QVariant& AValue, int ADefault = 0);
