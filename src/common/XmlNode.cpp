/*
 * Implements TXMLNode on pugixml: each handle pairs a shared pointer to its document with a
 * pugi::xml_node, so any copy keeps the whole tree alive. Navigation wraps neighbouring nodes
 * through WrapNative, which reuses the same document pointer. Readers call pugixml directly and
 * rely on it to give empty names and null nodes for a null node. Writers first call CheckAssigned,
 * check names with CheckName, then change the tree through Mutable and raise when pugixml refuses.
 * Text crosses the boundary as UTF-8 in both directions.
 */
#include "common/XmlNode.h"

#include "common/Exceptions.h"

#include <string>

namespace {

// Receives pugixml's serialized output in chunks and appends them to one std::string, which XML()
// then converts once.
class TStringWriter final : public pugi::xml_writer
{
public:
    void write(const void* AData, size_t ASize) override
    {
        FText.append(static_cast<const char*>(AData), ASize);
    }
    std::string FText;
};

QString FromUtf8(const pugi::char_t* AText)
{
    return QString::fromUtf8(AText);
}

// pugixml writes any name it is given; checking here keeps a document we build well-formed
// even when a name comes from data.
bool IsXMLName(const QString& AName)
{
    // An empty name is rejected before the loop, so the loop always sees at least one character.
    if (AName.isEmpty())
        return false;
    // Letters, '_', ':' and surrogates are accepted anywhere; digits, marks, '.', '-' and the
    // middle dot only after the first character. For example, "a1" passes, while "1a" fails at
    // index 0.
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const QChar c = AName.at(i);
        const bool start = c.isLetter() || c == u'_' || c == u':' || c.isSurrogate();
        const bool inner = c.isDigit() || c.isMark() || c == u'.' || c == u'-' || c == u'\u00B7';
        if (!(start || (i > 0 && inner)))
            return false;
    }
    return true;
}

void CheckName(const QString& AName)
{
    if (!IsXMLName(AName))
        throw Exception(QStringLiteral("Invalid XML name \"%1\"").arg(AName));
}

// Takes the name as pugixml reports it, which is empty for text and document nodes.
[[noreturn]] void RaiseCannotChange(pugi::xml_node ANode)
{
    throw Exception(
        QStringLiteral("XML node \"%1\" cannot take this change").arg(FromUtf8(ANode.name())));
}

bool IsTextLike(pugi::xml_node ANode)
{
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// Gathers text and CDATA values in document order; pugixml's traversal is iterative, so deep
// nesting cannot exhaust the stack.
class TTextCollector final : public pugi::xml_tree_walker
{
public:
    // Returning true keeps the walk going through every descendant. Values are gathered as raw
    // UTF-8 and converted only once, in Text().
    bool for_each(pugi::xml_node& ANode) override
    {
        if (IsTextLike(ANode))
            FText += ANode.value();
        return true;
    }
    std::string FText;
};

} // namespace

TXMLNode::TXMLNode(std::shared_ptr<pugi::xml_document> ADocument, pugi::xml_node ANode) noexcept
{
    // When either argument is null, both fields keep their defaults, so the handle is null and
    // holds no reference to the document.
    if (ADocument && ANode) {
        FDocument = std::move(ADocument);
        FNode = ANode;
    }
}

TXMLNode TXMLNode::NewDocument()
{
    auto document = std::make_shared<pugi::xml_document>();
    // The xml_document is itself the document node, so the returned handle points at the tree's
    // root and owns it.
    pugi::xml_node root = *document;
    return TXMLNode(std::move(document), root);
}

TXMLNode TXMLNode::WrapNative(pugi::xml_node ANode) const
{
    // A null ANode yields a null handle through the constructor, which is how navigation reports
    // that there is no such node.
    return TXMLNode(FDocument, ANode);
}

void TXMLNode::CheckAssigned() const
{
    if (!FNode)
        throw Exception(QStringLiteral("XML node is not assigned"));
}

TXMLNodeType TXMLNode::NodeType() const noexcept
{
    switch (FNode.type()) {
    case pugi::node_document:
        return TXMLNodeType::Document;
    case pugi::node_element:
        return TXMLNodeType::Element;
    case pugi::node_pcdata:
        return TXMLNodeType::Text;
    case pugi::node_cdata:
        return TXMLNodeType::CData;
    case pugi::node_comment:
        return TXMLNodeType::Comment;
    case pugi::node_pi:
        return TXMLNodeType::ProcessingInstruction;
    case pugi::node_declaration:
        return TXMLNodeType::Declaration;
    case pugi::node_doctype:
        return TXMLNodeType::DocType;
    case pugi::node_null:
        break;
    }
    return TXMLNodeType::Null;
}

QString TXMLNode::NodeName() const
{
    return FromUtf8(FNode.name());
}

QString TXMLNode::NodeValue() const
{
    return FromUtf8(FNode.value());
}

void TXMLNode::SetNodeValue(const QString& AValue) const
{
    CheckAssigned();
    // pugixml refuses a value on elements and documents, and that refusal becomes an Exception.
    if (!Mutable().set_value(AValue.toUtf8().constData()))
        RaiseCannotChange(FNode);
}

QString TXMLNode::Text() const
{
    if (IsTextLike(FNode))
        return NodeValue();
    // The walk visits only descendants, so an element's own value never enters the result.
    TTextCollector collector;
    Mutable().traverse(collector);
    return QString::fromStdString(collector.FText);
}

void TXMLNode::SetText(const QString& AText) const
{
    CheckAssigned();
    if (IsTextLike(FNode)) {
        SetNodeValue(AText);
        return;
    }
    // Only elements get their children replaced. For example, <a><b/>x</a> with SetText("y")
    // becomes <a>y</a>.
    if (FNode.type() != pugi::node_element)
        RaiseCannotChange(FNode);
    RemoveChildren();
    AddText(AText);
}

bool TXMLNode::HasAttribute(const QString& AName) const
{
    return static_cast<bool>(FNode.attribute(AName.toUtf8().constData()));
}

QVariant TXMLNode::Attribute(const QString& AName) const
{
    const pugi::xml_attribute attribute = FNode.attribute(AName.toUtf8().constData());
    if (!attribute)
        return QVariant();
    return QVariant(FromUtf8(attribute.value()));
}

const TXMLNode& TXMLNode::SetAttribute(const QString& AName, const QVariant& AValue) const
{
    CheckAssigned();
    // Removal comes before CheckName, so a null value with an invalid name does not raise.
    if (AValue.isNull()) {
        RemoveAttribute(AName);
        return *this;
    }
    CheckName(AName);
    if (FNode.type() != pugi::node_element)
        RaiseCannotChange(FNode);
    const QByteArray name = AName.toUtf8();
    // An existing attribute is rewritten in place, keeping its position and avoiding a duplicate.
    pugi::xml_attribute attribute = FNode.attribute(name.constData());
    if (!attribute)
        attribute = Mutable().append_attribute(name.constData());
    attribute.set_value(AValue.toString().toUtf8().constData());
    return *this;
}

bool TXMLNode::RemoveAttribute(const QString& AName) const
{
    CheckAssigned();
    // Returns false when the attribute is missing or the node is not an element.
    return Mutable().remove_attribute(AName.toUtf8().constData());
}

TXMLNode TXMLNode::ParentNode() const
{
    return WrapNative(FNode.parent());
}

TXMLNode TXMLNode::FirstChild() const
{
    return WrapNative(FNode.first_child());
}

TXMLNode TXMLNode::NextSibling() const
{
    return WrapNative(FNode.next_sibling());
}

bool TXMLNode::HasChildNodes() const
{
    return static_cast<bool>(FNode.first_child());
}

QList<TXMLNode> TXMLNode::ChildNodes() const
{
    QList<TXMLNode> children;
    for (pugi::xml_node child = FNode.first_child(); child; child = child.next_sibling())
        children.append(WrapNative(child));
    return children;
}

TXMLNode TXMLNode::AddChild(const QString& AName) const
{
    CheckAssigned();
    CheckName(AName);
    // pugixml returns null when this node type cannot hold an element child, such as a text node.
    pugi::xml_node child = Mutable().append_child(pugi::node_element);
    if (!child)
        RaiseCannotChange(FNode);
    child.set_name(AName.toUtf8().constData());
    return WrapNative(child);
}

TXMLNode TXMLNode::AddText(const QString& AText) const
{
    CheckAssigned();
    pugi::xml_node child = Mutable().append_child(pugi::node_pcdata);
    if (!child)
        RaiseCannotChange(FNode);
    child.set_value(AText.toUtf8().constData());
    return WrapNative(child);
}

TXMLNode TXMLNode::AddCData(const QString& AText) const
{
    CheckAssigned();
    pugi::xml_node child = Mutable().append_child(pugi::node_cdata);
    if (!child)
        RaiseCannotChange(FNode);
    child.set_value(AText.toUtf8().constData());
    return WrapNative(child);
}

bool TXMLNode::RemoveChild(const TXMLNode& AChild) const
{
    CheckAssigned();
    // The parent check means a node from another place or document gives false without touching
    // the tree.
    if (!AChild.FNode || AChild.FNode.parent() != FNode)
        return false;
    return Mutable().remove_child(AChild.FNode);
}

void TXMLNode::RemoveChildren() const
{
    CheckAssigned();
    Mutable().remove_children();
}

QString TXMLNode::XML() const
{
    if (!FNode)
        return QString();
    TStringWriter writer;
    // format_raw keeps the text exactly as the tree holds it: no indentation, no line breaks.
    FNode.print(writer, PUGIXML_TEXT(""), pugi::format_raw);
    return QString::fromStdString(writer.FText);
}

TXMLNode TXMLNode::OwnerDocument() const
{
    return WrapNative(FNode.root());
}

TXMLNode TXMLNode::DocumentElement() const
{
    // Declarations, comments and processing instructions before the root are skipped; a document
    // without any element gives null.
    for (pugi::xml_node child = FNode.root().first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            return WrapNative(child);
    return TXMLNode();
}
