/*
 * Reads the widgets of another program over the accessibility bus into one flat list and searches
 * that list. ConnectBus supplies the connection the tree is built with; Read finds the application
 * and has ReadNode walk its objects by recursion, with blocking D-Bus calls for role, name and
 * children. Find and IsWithin then work on the stored copy without touching the bus, while
 * DoAction calls the live object. Read must come before any search, and it replaces the list, so
 * node pointers from an earlier Find are invalid after it.
 */
#include "AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace {
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Bounds the recursion should objects refer to each other in a circle. A node at depth 40 is still
// stored, but its children are not read.
constexpr int kMaxDepth = 40;

// An object reference of AT-SPI: the bus name and the object path.
struct Reference {
    QString strService;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& arg, const Reference& r)
{
    // The structure markers give the D-Bus type (so), a string and an object path; reading below
    // must take the fields in the same order.
    arg.beginStructure();
    arg << r.strService << r.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Reference& r)
{
    arg.beginStructure();
    arg >> r.strService >> r.path;
    arg.endStructure();
    return arg;
}
}

// The macro specialises a Qt template and must stand at global scope, so the unnamed namespace is
// closed before it and opened again after.
Q_DECLARE_METATYPE(Reference)

namespace {
void RegisterTypes()
{
    // The initialiser of a static local runs once, however often Read is called. The list type is
    // registered too, because GetChildren answers with an array of references.
    static const bool bDone = [] {
        qDBusRegisterMetaType<Reference>();
        qDBusRegisterMetaType<QList<Reference>>();
        return true;
    }();
    (void)bDone;
}

QList<Reference> Children(QDBusConnection& bus, const QString& strService, const QString& strPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(strService, strPath, kAccessible, QStringLiteral("GetChildren"));
    QDBusReply<QList<Reference>> reply = bus.call(call, QDBus::Block, 5000);
    // An error or a timeout after 5 seconds looks the same as an object without children.
    return reply.isValid() ? reply.value() : QList<Reference>();
}

QString StringCall(QDBusConnection& bus, const QString& strService, const QString& strPath, const QString& strMethod)
{
    QDBusMessage call = QDBusMessage::createMethodCall(strService, strPath, kAccessible, strMethod);
    QDBusReply<QString> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : QString();
}

QString NameOf(QDBusConnection& bus, const QString& strService, const QString& strPath)
{
    // Name is a property, not a method, so it is fetched through the standard Properties interface
    // and arrives wrapped in a variant.
    QDBusMessage call = QDBusMessage::createMethodCall(strService, strPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kAccessible << QStringLiteral("Name");
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}
}

std::optional<QDBusConnection> CAccessibleTree::ConnectBus()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    QDBusReply<QString> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (!reply.isValid() || reply.value().isEmpty())
        return std::nullopt;
    // Qt keeps connections by name: while "a11y" exists, a further call gets that same connection.
    QDBusConnection bus = QDBusConnection::connectToBus(reply.value(), QStringLiteral("a11y"));
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

bool CAccessibleTree::Read(const QString& strAppName)
{
    // Must precede the first call of Children, whose reply cannot be decoded without the
    // registered types.
    RegisterTypes();
    m_nodes.clear();
    // The children of the registry's root are the running applications. The first one with the
    // name is taken.
    for (const Reference& app : Children(m_bus, QStringLiteral("org.a11y.atspi.Registry"), kRootPath)) {
        if (NameOf(m_bus, app.strService, app.path.path()) != strAppName)
            continue;
        ReadNode(app.strService, app.path.path(), -1, 0);
        return true;
    }
    return false;
}

void CAccessibleTree::ReadNode(const QString& strService, const QString& strPath, int nParent, int nDepth)
{
    Node node;
    node.strService = strService;
    node.strPath = strPath;
    node.strRole = StringCall(m_bus, strService, strPath, QStringLiteral("GetRoleName"));
    node.strName = NameOf(m_bus, strService, strPath);
    node.nParent = nParent;
    // The index is noted before the children are added, so parents stand before their children. A
    // root 0 with children A and B, A having a child C, is stored as root 0, A 1, C 2, B 3, with
    // parents -1, 0, 1, 0. Indices stay valid when the vector grows; pointers would not.
    const int nIndex = static_cast<int>(m_nodes.size());
    m_nodes.push_back(node);
    if (nDepth >= kMaxDepth)
        return;
    for (const Reference& child : Children(m_bus, strService, strPath))
        ReadNode(child.strService, child.path.path(), nIndex, nDepth + 1);
}

std::vector<const CAccessibleTree::Node*> CAccessibleTree::Find(const std::function<bool(const Node&)>& match) const
{
    std::vector<const Node*> found;
    for (const Node& node : m_nodes) {
        if (match(node))
            found.push_back(&node);
    }
    return found;
}

bool CAccessibleTree::IsWithin(const Node* pNode, const Node* pAncestor) const
{
    while (pNode != nullptr) {
        if (pNode == pAncestor)
            return true;
        // A parent's index is lower than its child's, so the climb ends at the root's -1.
        pNode = pNode->nParent >= 0 ? &m_nodes[pNode->nParent] : nullptr;
    }
    return false;
}

bool CAccessibleTree::DoAction(const Node& node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.strService, node.strPath,
                                                       QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    // The index of the action, as a 32-bit integer; 0 is the first.
    call << 0;
    QDBusReply<bool> reply = m_bus.call(call, QDBus::Block, 5000);
    return reply.isValid() && reply.value();
}
