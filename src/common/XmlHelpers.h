#pragma once

// Shared XML reading and building, so every module treats missing elements and attributes alike.
// DOM layer: exact names, null-tolerant lookups. Node layer: element names compared ignoring
// case, attributes as variants (null when missing). Raw-text readers work on unparsed text.
// Failures raise `Exception`; integer conversions raise `EConvertError`. The bool-returning
// functions never raise for a missing element, attribute or marker. Stateless; a document and
// its nodes belong to one thread at a time.

#include "common/XmlNode.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QVariant>
#include <iterator>

// ---- DOM layer

// The document element of AText. Unparsable text or no element: Exception when ARaise, else null.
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
// The first descendant element named exactly AName (document order); null when none. Searches
// without recursion, so any nesting depth is safe; likewise DescendantElementsNamed.
TXMLNode FirstDescendantElementNamed(const TXMLNode& ANode, const QString& AName);
// Every descendant element named exactly AName, in document order. Raises Exception once more
// than AMaxCount are found.
QList<TXMLNode> DescendantElementsNamed(const TXMLNode& ANode, const QString& AName,
                                        qsizetype AMaxCount);

// ---- Node layer

// A new document of version "1.0" with a root element ARootName; returns the root.
TXMLNode NewXMLNode(const QString& ARootName);
// The document element of AText. Raises Exception for malformed markup or a text without any
// element.
TXMLNode LoadXMLNode(const QString& AText);
// The first child element whose name equals AName ignoring letter case.
bool FindChildNode(const TXMLNode& ANode, const QString& AName, TXMLNode& AChild);
// FindChildNode, raising Exception when there is no such child.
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

// Visits the element children of a node. The child list is taken on the first step: the element
// just reached may be removed from its parent during the visit, other children may not.
class TXMLChildNodeEnumerator
{
public:
    explicit TXMLChildNodeEnumerator(const TXMLChildNodeEnumeration& AEnumeration);

    // Advances to the next element child; false once the list is exhausted, and from then on.
    bool MoveNext();
    const TXMLNode& Current() const noexcept { return FCurrentNode; }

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
// ReadAttr, raising Exception when the attribute is missing.
QVariant GetAttr(const TXMLNode& ANode, const QString& AName);
// ReadAttr, or ADefault when the attribute is missing.
QVariant GetAttrDef(const TXMLNode& ANode, const QString& AName, const QVariant& ADefault);
// Whether child AName exists; its value is its single text/CDATA node's text, null when it is
// empty. Raises Exception for any other content.
bool ReadChildValue(const TXMLNode& ANode, const QString& AName, QVariant& AValue);
// ReadChildValue as text (empty for null).
bool ReadChildStr(const TXMLNode& ANode, const QString& AName, QString& AValue);
// The concatenated CDATA texts of child AName (a QString); null when the child is missing.
QVariant GetChildCData(const TXMLNode& ANode, const QString& AName);
// Makes AValue's text the only content of child AName (created if missing), as one CDATA
// section; other content is removed. Returns the CDATA node.
TXMLNode SetChildCData(const TXMLNode& ANode, const QString& AName, const QVariant& AValue);

// ---- Raw-text readers

// Drops every "&#13;" and turns every "&#10;" into CR LF (ACRLF) or LF; copies all else.
QString DecodeLineBreaks(const QString& AText, bool ACRLF);
// The text between the first AStart and the first AEnd after it; false and empty when either
// marker is missing or empty.
bool FindBetween(const QString& AText, const QString& AStart, const QString& AEnd, QString& AValue);
// FindBetween, raising Exception when a marker is missing.
QString ExtractVal(const QString& AText, const QString& AStart, const QString& AEnd);
// ExtractVal as a decimal integer; EConvertError for anything else.
int ExtractIntVal(const QString& AText, const QString& AStart, const QString& AEnd);
// The ReadXMLText value of the first "<ATag><![CDATA[..." in AText; false and empty when there is
// none. Raises Exception when "</ATag>" does not follow the value.
bool ExtractCDataVal(const QString& AText, const QString& ATag, QString& AValue);
// Character data and CDATA sections from APos (0-based) up to the next other tag or the end,
// with HTML and numeric character references decoded (unknown ones kept). APos is left on that
// "<" or at the end. Raises Exception for an unterminated reference or CDATA section.
QString ReadXMLText(const QString& AText, qsizetype& APos);

// ---- Text helpers

// Splits at the first ASeparator into name and value, both trimmed of blanks and control
// characters; without a separator the whole trimmed text is the name and the value is empty.
void SplitPair(const QString& AText, QChar ASeparator, QString& AName, QString& AValue);
void AppendStr(QString& ADest, const QString& AText);
// Nothing for an empty AText; ADest := AText for an empty ADest; else ADest + ASep + AText.
void AppendWithSep(QString& ADest, const QString& AText, const QString& ASep);
// ADefault for a null variant, else the value as an integer (EConvertError when it is not one).
int VarToIntDef(const QVariant& AValue, int ADefault = 0);
