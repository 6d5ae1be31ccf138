#pragma once
// The "Established Connections" list of the main window: the machine's
// established TCP connections with their owners, refreshed in place (rows
// and their selection stay while their connection lasts; new connections
// appear at the bottom), and the two terminate actions of its pop-up menu.
// The window places it in its group box, calls RefreshView() from its
// 500 ms connections timer while a session runs and "Display Connections"
// is checked, and Clear() when a session stops.

#include "platform/linux/NetStat.h"

#include <QHash>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <vector>

class QAction;
class QMenu;
class QTreeWidget;

namespace lagforge {

class TConnectionsView : public QWidget {
    Q_OBJECT
public:
    // Where the connections come from and how one is ended; the machine's
    // own (TNetStat) unless a test gives others.
    struct TSource {
        std::function<std::vector<TNetStatEntry>()> Read;
        std::function<void(const TNetStatEntry&)> Terminate;
    };

    explicit TConnectionsView(QWidget* parent = nullptr);
    ~TConnectionsView() override;
    void SetSource(TSource source);

    // One refresh of the list; a list the system cannot give empties the
    // view (this runs twice a second: no message box).
    void RefreshView();
    // Empties the view (session stopped, "Display Connections" switched).
    void Clear();
    // "Display Connections" checked or not: the terminate actions follow
    // it, and the view is emptied either way.
    void SetDisplayConnections(bool on);

    // Ends the connections of the selected rows (or of all rows), walking
    // from the last row to the first: an IPv6 row shows "IPv6 connections
    // cannot be terminated" and the walk goes on; a failure shows the
    // system's message and ends the walk.
    void TerminateConnections(bool selectedOnly);

    QTreeWidget* lvConnections;
    QMenu* pmConnections;
    QAction* acTerminateConnection;  // "Terminate Selected"
    QAction* acTerminateAll;         // "Terminate All"

private:
    // "Terminate Selected" needs a selected row, "Terminate All" a row;
    // both need "Display Connections".
    void UpdateActions();
    QIcon ProcessIcon(const TNetStatEntry& entry);
    bool FDisplay = true;

    TSource FSource;
    TNetStat FNetStat;
    QHash<QString, QIcon> FIcons;  // by process name
};

}  // namespace lagforge
