#pragma once
// The program's widgets as assistive technologies see them, read over the
// accessibility bus (AT-SPI): role, name and text of every object, and the
// actions they offer, such as pressing a button.
#include <QDBusConnection>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class CAccessibleTree {
public:
    struct Node {
        QString strService;
        QString strPath;
        QString strRole;  // e.g. "label", "push button", "combo box", "list item"
        QString strName;
        int nParent = -1;
    };

    // Connects to the session's accessibility bus, starting it when needed.
    static std::optional<QDBusConnection> ConnectBus();

    explicit CAccessibleTree(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Reads the whole tree of the application named strAppName; false when
    // no such application is registered.
    bool Read(const QString& strAppName);

    const std::vector<Node>& Nodes() const { return m_nodes; }
    // The nodes that match, in tree order.
    std::vector<const Node*> Find(const std::function<bool(const Node&)>& match) const;
    // True when pAncestor is pNode or one of its ancestors.
    bool IsWithin(const Node* pNode, const Node* pAncestor) const;
    // Carries out the node's first action (a button's press).
    bool DoAction(const Node& node);

private:
    void ReadNode(const QString& strService, const QString& strPath, int nParent, int nDepth);

    QDBusConnection m_bus;
    std::vector<Node> m_nodes;
};
