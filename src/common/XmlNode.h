#pragma once

// TXMLNode: a pointer-like handle to an XML node (element, text, CDATA, document). Every handle
// shares ownership of its document; copies refer to the same node, a const handle still allows
// changes, equality is node identity. Default-constructed is null. Readers on a null handle give
// nothing (empty, null); writers raise Exception on a null handle, a change the node type does not
// allow, or an invalid XML name. Removing a node invalidates the handles to it and below it.
// One thread at a time per document. Text is QString outside, UTF-8 inside.

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <pugixml.hpp>

enum class TXMLNodeType {
    Null,
    Document,
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    Declaration,
    DocType,
};

class TXMLNode final
{
public:
    TXMLNode() noexcept = default;
    // A handle sharing ADocument; null when either argument is null. For the XML helpers.
    TXMLNode(std::shared_ptr<pugi::xml_document> ADocument, pugi::xml_node ANode) noexcept;

    // A new document without any node, not even a declaration; returns the document node.
    static TXMLNode NewDocument();

    bool IsNull() const noexcept { return !FNode; }
    explicit operator bool() const noexcept { return static_cast<bool>(FNode); }
    friend bool operator==(const TXMLNode& ALeft, const TXMLNode& ARight) noexcept
    {
        return ALeft.FNode == ARight.FNode;
    }

    TXMLNodeType NodeType() const noexcept;
    bool IsElement() const noexcept { return NodeType() == TXMLNodeType::Element; }
    // The element's or processing instruction's name; empty for other nodes.
    QString NodeName() const;

    // The value of a text, CDATA, comment or processing instruction node; empty for elements
    // and documents. SetNodeValue changes such a value and raises for other nodes.
    QString NodeValue() const;
    void SetNodeValue(const QString& AValue) const;
    // All text and CDATA below this node, in document order. SetText replaces an element's
    // children by one text node.
    QString Text() const;
    void SetText(const QString& AText) const;

    // Exact names. Attribute() is null when missing, else a QString. SetAttribute writes
    // AValue.toString(); a null AValue removes the attribute.
    bool HasAttribute(const QString& AName) const;
    QVariant Attribute(const QString& AName) const;
    const TXMLNode& SetAttribute(const QString& AName, const QVariant& AValue) const;
    bool RemoveAttribute(const QString& AName) const;

    // Navigation over all node types; a null handle when there is no such node.
    TXMLNode ParentNode() const;
    TXMLNode FirstChild() const;
    TXMLNode NextSibling() const;
    bool HasChildNodes() const;
    // All children, text, comments and the like included, in document order.
    QList<TXMLNode> ChildNodes() const;

    // Append a new last child and return it.
    TXMLNode AddChild(const QString& AName) const;
    TXMLNode AddText(const QString& AText) const;
    TXMLNode AddCData(const QString& AText) const;
    // False when AChild is not a direct child.
    bool RemoveChild(const TXMLNode& AChild) const;
    void RemoveChildren() const;

    // Unindented markup: an element's own, or a whole document's with its declaration if any.
    QString XML() const;

    // The document node this node belongs to, and that document's first element.
    TXMLNode OwnerDocument() const;
    TXMLNode DocumentElement() const;

    // The pugixml node, and a handle to another node of the same document.
    pugi::xml_node Native() const noexcept { return FNode; }
    TXMLNode WrapNative(pugi::xml_node ANode) const;

private:
    // pugixml changes a node only through a non-const xml_node; the handle is const as a
    // pointer is, so writers work on a copy of it.
    pugi::xml_node Mutable() const noexcept { return FNode; }
    // Raises unless the handle is assigned.
    void CheckAssigned() const;

    std::shared_ptr<pugi::xml_document> FDocument;
    pugi::xml_node FNode;
};
