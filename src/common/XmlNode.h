#pragma once

// TXMLNode: the one handle through which the system reads and builds XML, for elements, their
// texts and CDATA sections, and whole documents alike.
//
// A handle is a small value: a shared reference to the document plus the node inside it. Every
// handle of a document keeps that document alive, so a node can be returned, stored and passed
// around without caring which handle was made first. A default-constructed handle is null.
//
// A handle behaves like a pointer: copying it does not copy the node, and a const handle still
// lets the node be changed. Two handles compare equal when they refer to the same node.
//
// Readers are lenient: on a null handle they report nothing (empty text, null variant, null
// node, no children). Writers raise `Exception`: "XML node is not assigned" on a null handle,
// "XML node \"%s\" cannot take this change" when the node's type does not allow it (an attribute
// on a text node, a child under a CDATA section), and "Invalid XML name \"%s\"" for an element or
// attribute name that is not an XML name.
//
// Removing a node invalidates every handle to it and to the nodes below it; handles to other
// nodes stay valid. A document and its nodes belong to one thread at a time.
//
// Text goes in and out as QString; the document holds it as UTF-8.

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
    // Wraps a node of a document that the caller shares; a null ANode or ADocument gives the
    // null handle. Meant for the XML helpers that create and parse documents.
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
    // The texts of all text and CDATA nodes below this node, in document order (the node's own
    // value for a text or CDATA node). SetText replaces an element's children by one text node.
    QString Text() const;
    void SetText(const QString& AText) const;

    // Attributes of an element; names are compared exactly. Attribute() is a null QVariant when
    // the attribute is missing, otherwise its text as a QString. SetAttribute writes the value's
    // text (QVariant::toString) and creates the attribute when needed; a null value removes it.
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
    // Remove one direct child (false when AChild is not a child of this node) or all of them.
    bool RemoveChild(const TXMLNode& AChild) const;
    void RemoveChildren() const;

    // The node as XML text without indentation or added line breaks. An element gives its own
    // markup only (never a declaration); a document gives all its nodes, its declaration
    // included when it has one.
    QString XML() const;

    // The document node this node belongs to, and that document's first element.
    TXMLNode OwnerDocument() const;
    TXMLNode DocumentElement() const;

    // The underlying pugixml node, for code that needs more than this handle offers, and a
    // handle to another pugixml node of the same document (a null handle for a null ANode).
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
