/*
 * Shows connection entries in a five-column tree, keeps rows in place across refreshes by matching
 * their protocol, local and remote texts, and ends connections from the list's pop-up menu. The
 * constructor builds the list, the menu with its two actions, and a default TSource that refreshes
 * the member TNetStat and returns its entries; SetSource swaps both functions. RefreshView reads
 * the source, updates matched rows, appends new ones and deletes the rest. UpdateActions gates the
 * two actions on FDisplay, the row count and the selection. TerminateConnections works from copies
 * of the rows' entries because its message boxes let a refresh run in between.
 */
#include "ui/ConnectionsView.h"

#include "ui/MessageBoxes.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

namespace lagforge {

namespace {

// Column indices, in the order of the header labels set in the constructor.
enum { ccProcess, ccProtocol, ccLocal, ccRemote, ccState };

// A row keeps its own copy of its connection.
class TConnectionItem : public QTreeWidgetItem {
public:
    explicit TConnectionItem(const TNetStatEntry& entry) : Entry(entry) {}
    // Replaced from the matching entry on every RefreshView; TerminateConnections acts on copies
    // of it, never on the row itself.
    TNetStatEntry Entry;
};

// Built the same way from a row's column texts and from an entry's texts, so an unchanged
// connection finds its old row; the newlines keep the three fields apart in one string.
QString Key(const QString& protocol, const QString& local, const QString& remote)
{
    return protocol + '\n' + local + '\n' + remote;
}

}  // namespace

TConnectionsView::TConnectionsView(QWidget* parent) : QWidget(parent)
{
    lvConnections = new QTreeWidget(this);
    lvConnections->setObjectName("lvConnections");
    lvConnections->setRootIsDecorated(false);
    lvConnections->setUniformRowHeights(true);
    lvConnections->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvConnections->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvConnections->setHeaderLabels({"Process", "Protocol", "Local Address", "Remote Address", "State"});
    // Widths for columns ccProcess to ccState, in order.
    const int widths[] = {100, 62, 140, 140, 110};
    for (int i = 0; i < 5; ++i)
        lvConnections->setColumnWidth(i, widths[i]);
    // Lets the customContextMenuRequested handler below show pmConnections; it receives viewport
    // coordinates, hence the viewport's mapToGlobal.
    lvConnections->setContextMenuPolicy(Qt::CustomContextMenu);

    pmConnections = new QMenu(this);
    pmConnections->setObjectName("pmConnections");
    acTerminateConnection = pmConnections->addAction("Terminate Selected");
    acTerminateConnection->setObjectName("acTerminateConnection");
    acTerminateAll = pmConnections->addAction("Terminate All");
    acTerminateAll->setObjectName("acTerminateAll");
    connect(acTerminateConnection, &QAction::triggered, this, [this] { TerminateConnections(true); });
    connect(acTerminateAll, &QAction::triggered, this, [this] { TerminateConnections(false); });
    connect(lvConnections, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmConnections->popup(lvConnections->viewport()->mapToGlobal(at)); });
    // A selection change can enable or disable "Terminate Selected".
    connect(lvConnections, &QTreeWidget::itemSelectionChanged, this, &TConnectionsView::UpdateActions);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lvConnections);

    // The default source refreshes the member TNetStat on each read, then returns a copy of its
    // entries.
    FSource.Read = [this] {
        FNetStat.Refresh();
        return FNetStat.Entries();
    };
    FSource.Terminate = [](const TNetStatEntry& entry) { entry.Terminate(); };
}

TConnectionsView::~TConnectionsView() = default;

// An empty Read or Terminate throws std::bad_function_call when called, which RefreshView and
// TerminateConnections catch as a std::exception.
void TConnectionsView::SetSource(TSource source)
{
    FSource = std::move(source);
}

void TConnectionsView::Clear()
{
    lvConnections->clear();
    UpdateActions();
}

void TConnectionsView::SetDisplayConnections(bool on)
{
    // Stored before Clear, because the UpdateActions inside Clear must see the new value.
    FDisplay = on;
    Clear();
}

void TConnectionsView::UpdateActions()
{
    acTerminateConnection->setEnabled(FDisplay && !lvConnections->selectedItems().isEmpty());
    acTerminateAll->setEnabled(FDisplay && lvConnections->topLevelItemCount() > 0);
}

QIcon TConnectionsView::ProcessIcon(const TNetStatEntry& entry)
{
    const QString name = QString::fromStdString(entry.ProcessName);
    // Icons are cached per process name, the empty name included, so the theme is searched at most
    // once per name.
    if (const auto known = FIcons.constFind(name); known != FIcons.constEnd())
        return *known;
    // The desktop's icon theme names applications after their programs;
    // anything else gets the theme's generic program icon.
    static const QIcon generic = QIcon::fromTheme("application-x-executable", QIcon::fromTheme("system-run"));
    // A nameless process skips the theme lookup; a failed lookup falls back to the generic icon,
    // or to the style's computer icon when the theme has neither generic name.
    QIcon icon = name.isEmpty() ? QIcon() : QIcon::fromTheme(name.toLower());
    if (icon.isNull())
        icon = generic.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : generic;
    FIcons.insert(name, icon);
    return icon;
}

void TConnectionsView::RefreshView()
{
    std::vector<TNetStatEntry> entries;
    try {
        entries = FSource.Read();
    } catch (const std::exception&) {
        entries.clear();
    }
    // Painting is held off while rows change; the early return turns it back on before Clear.
    lvConnections->setUpdatesEnabled(false);
    if (entries.empty()) {
        lvConnections->setUpdatesEnabled(true);
        Clear();
        return;
    }
    // The rows by their protocol, local and remote texts (the first of
    // equal ones), all candidates for deletion until an entry claims them.
    QHash<QString, QTreeWidgetItem*> rows;
    QSet<QTreeWidgetItem*> candidates;
    for (int i = 0; i < lvConnections->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvConnections->topLevelItem(i);
        const QString key = Key(row->text(ccProtocol), row->text(ccLocal), row->text(ccRemote));
        // Of rows with equal keys only the first can be claimed; the others stay candidates and
        // are deleted below.
        if (!rows.contains(key))
            rows.insert(key, row);
        candidates.insert(row);
    }
    for (const TNetStatEntry& entry : entries) {
        const QString protocol = QString::fromStdString(entry.ProtocolText());
        const QString local = QString::fromStdString(entry.LocalText());
        const QString remote = QString::fromStdString(entry.RemoteText());
        auto* row = static_cast<TConnectionItem*>(rows.value(Key(protocol, local, remote)));
        // New rows are not added to the hash: two new entries with the same key get two rows,
        // while two entries matching an existing row both update it and the later one wins.
        if (row == nullptr) {
            row = new TConnectionItem(entry);
            lvConnections->addTopLevelItem(row);
        } else {
            // The same item stays, so its selection and position survive; only its entry and texts
            // change.
            row->Entry = entry;
            candidates.remove(row);
        }
        row->setText(ccProcess, QString::fromStdString(entry.ProcessText()));
        row->setText(ccProtocol, protocol);
        row->setText(ccLocal, local);
        row->setText(ccRemote, remote);
        row->setText(ccState, QString::fromStdString(entry.StateText()));
        row->setIcon(ccProcess, ProcessIcon(entry));
    }
    // Walks backwards, so taking row i leaves the indices of rows still to visit unchanged.
    for (int i = lvConnections->topLevelItemCount() - 1; i >= 0; --i)
        if (candidates.contains(lvConnections->topLevelItem(i)))
            delete lvConnections->takeTopLevelItem(i);
    lvConnections->setUpdatesEnabled(true);
    // Rows or the selection may have changed, so both actions are gated again.
    UpdateActions();
}

void TConnectionsView::TerminateConnections(bool selectedOnly)
{
    // The rows' own copies: a box shown meanwhile lets the timer refresh
    // the view.
    std::vector<std::pair<TNetStatEntry, bool>> rows;
    for (int i = 0; i < lvConnections->topLevelItemCount(); ++i) {
        auto* row = static_cast<TConnectionItem*>(lvConnections->topLevelItem(i));
        rows.emplace_back(row->Entry, row->isSelected());
    }
    // Last row first; a Terminate failure ends the walk, leaving the earlier rows untried.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (selectedOnly && !it->second)
            continue;
        if (it->first.IsIPv6()) {
            ShowErrorBox(IPv6TerminateText, window());
            continue;
        }
        try {
            FSource.Terminate(it->first);
        } catch (const std::exception& e) {
            ShowErrorBox(QString::fromStdString(e.what()), window());
            return;
        }
    }
}

}  // namespace lagforge
