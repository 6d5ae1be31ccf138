/*
 * Runs a modal editor for named groups of IP addresses on a private copy of the group list, which
 * Execute takes from and writes back to the shared settings under their lock. Two list views show
 * the groups and the selected group's addresses through row-count-only models whose text is read
 * from FGroups and FCurrent when each row is drawn. Selecting a group points FCurrent at that
 * group's address list and refreshes the address rows, and every selection change re-enables the
 * actions and the buttons bound to them. The filter's source and destination group positions are
 * tracked, so that a deletion shifts them or is refused.
 */
#include "ui/GroupsDialog.h"

#include "engine/Engine.h"
#include "filter/Filter.h"
#include "ui/IPEditor.h"
#include "ui/MessageBoxes.h"
#include "ui_GroupsDialog.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QShowEvent>

namespace lagforge {

// A virtual list: the row count is set from outside, each row's text is
// asked from the data when the row is drawn; nothing is stored.
class TfmGroups::TRowsModel final : public QAbstractTableModel {
public:
    TRowsModel(QString header, std::function<QString(int)> text, QObject* parent)
        : QAbstractTableModel(parent), FHeader(std::move(header)), FText(std::move(text))
    {
    }

    // Resetting the model makes the view drop its rows and selection and ask for texts again, so
    // this must follow every change in the number of groups or addresses.
    void SetRowCount(int rows)
    {
        beginResetModel();
        FRows = rows;
        endResetModel();
    }
    // Repaints one row whose text changed without resetting the model, so the selection survives.
    void RedrawRow(int row) { emit dataChanged(index(row, 0), index(row, 0)); }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FRows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The row check guards against a view that asks for a row before the count shrinks.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows)
            return {};
        return FText(index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return FHeader;
        return {};
    }

private:
    QString FHeader;
    std::function<QString(int)> FText;
    int FRows = 0;
};

namespace {

// Single row selection means SelectedGroup and SelectedAddress see at most one selected row.
void SetUpView(QTreeView* view, QAbstractItemModel* model)
{
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAllColumnsShowFocus(true);
    view->header()->setStretchLastSection(true);
    view->header()->setSectionsClickable(false);
}

// A push button that shows and triggers an action, enabled with it.
void Bind(QPushButton* button, QAction* action)
{
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // Keeps the button in step each time UpdateActions enables or disables the action.
    QObject::connect(action, &QAction::changed, button, [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    });
}

}  // namespace

TfmGroups::TfmGroups(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TfmGroups>())
{
    FUi->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    FGroupRows = new TRowsModel(
        QStringLiteral("Name"), [this](int row) { return QString::fromStdString(FGroups.Name(row)); }, this);
    FAddressRows = new TRowsModel(
        QStringLiteral("IP address"),
        [this](int row) {
            // FCurrent is null while no group is selected, and the row bound covers a repaint that
            // runs before the count is reset.
            return FCurrent && static_cast<std::size_t>(row) < FCurrent->Count()
                       ? QString::fromStdString(IPAddrToStr((*FCurrent)[static_cast<std::size_t>(row)]))
                       : QString();
        },
        this);
    SetUpView(FUi->lvGroups, FGroupRows);
    SetUpView(FUi->lvAddresses, FAddressRows);

    auto makeAction = [this](const char* name, const char* caption, void (TfmGroups::*execute)()) {
        auto* action = new QAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, execute);
        return action;
    };
    acNewGroup = makeAction("acNewGroup", "New...", &TfmGroups::acNewGroupExecute);
    acEditGroup = makeAction("acEditGroup", "Edit Group", &TfmGroups::acEditGroupExecute);
    acDelGroup = makeAction("acDelGroup", "Delete", &TfmGroups::acDelGroupExecute);
    acNewIPv4 = new QAction(QStringLiteral("Add IPv4"), this);
    acNewIPv4->setObjectName(QStringLiteral("acNewIPv4"));
    // Both Add actions go through AddAddress and differ only in the starting address handed to the
    // editor.
    connect(acNewIPv4, &QAction::triggered, this, [this] { AddAddress(TIPAddr()); });
    acNewIPv6 = new QAction(QStringLiteral("Add IPv6"), this);
    acNewIPv6->setObjectName(QStringLiteral("acNewIPv6"));
    connect(acNewIPv6, &QAction::triggered, this, [this] { AddAddress(TIPAddr::Create(TIn6_addr{})); });
    acEditAddress = makeAction("acEditAddress", "Edit Address", &TfmGroups::acEditAddressExecute);
    acDelAddress = makeAction("acDelAddress", "Delete", &TfmGroups::acDelAddressExecute);

    Bind(FUi->btNewGroup, acNewGroup);
    Bind(FUi->btDelGroup, acDelGroup);
    Bind(FUi->btAddIPv4, acNewIPv4);
    Bind(FUi->bnAddIPv6, acNewIPv6);
    Bind(FUi->btDelAddr, acDelAddress);
    connect(FUi->lvGroups, &QAbstractItemView::doubleClicked, acEditGroup, &QAction::trigger);
    connect(FUi->lvAddresses, &QAbstractItemView::doubleClicked, acEditAddress, &QAction::trigger);
    // A new group selection changes FCurrent, so the address rows are rebuilt, not only the
    // actions updated.
    connect(FUi->lvGroups->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { RefreshAddresses(); });
    connect(FUi->lvAddresses->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    connect(FUi->bbClose, &QDialogButtonBox::rejected, this, &QDialog::reject);
    FUi->bbClose->button(QDialogButtonBox::Close)->setText(QStringLiteral("Close"));

    // Wide enough for a full-length IPv6 address, plus 40 pixels of margin; the group list gets
    // two thirds of that width, and both lists get fourteen text lines of height.
    const int listWidth =
        fontMetrics().horizontalAdvance(QStringLiteral("dddd:dddd:dddd:dddd:dddd:dddd:dddd:dddd")) + 40;
    FUi->lvGroups->setMinimumSize(listWidth * 2 / 3, fontMetrics().height() * 14);
    FUi->lvAddresses->setMinimumSize(listWidth, fontMetrics().height() * 14);
    UpdateActions();
}

TfmGroups::~TfmGroups()
{
    // The views outlive the list they show (they go with the widget tree,
    // after the members): empty them first.
    FCurrent = nullptr;
    FAddressRows->SetRowCount(0);
    FGroupRows->SetRowCount(0);
}

void TfmGroups::Execute(TGroupList& groups, TTrafficFilter& filter, std::recursive_mutex& settingsLock, QWidget* parent)
{
    // The dialog edits a copy, so the settings lock is held only while copying in and writing
    // back, never while the user works in the dialog.
    TfmGroups dialog(parent);
    std::int32_t source = 0;
    std::int32_t destination = 0;
    {
        std::lock_guard lock(settingsLock);
        dialog.Groups().Assign(groups);
        source = filter.Source.GroupId;
        destination = filter.Destination.GroupId;
    }
    dialog.SetFilterGroups(source, destination);
    dialog.exec();
    std::lock_guard lock(settingsLock);
    // The lock still covers the write-back and the filter check below, so no other writer runs
    // between them.
    groups.Assign(dialog.Groups());
    // Only positions still as handed in follow their group; a filter stored
    // meanwhile keeps its own.
    if (filter.Source.GroupId == source)
        filter.Source.GroupId = dialog.SourceGroupId();
    if (filter.Destination.GroupId == destination)
        filter.Destination.GroupId = dialog.DestinationGroupId();
}

void TfmGroups::Execute(TEmulationEngine& engine, QWidget* parent)
{
    Execute(engine.Groups, engine.Filter, engine.SettingsLock, parent);
}

void TfmGroups::SetFilterGroups(std::int32_t sourceGroupId, std::int32_t destinationGroupId)
{
    FSourceGroupId = sourceGroupId;
    FDestinationGroupId = destinationGroupId;
}

void TfmGroups::showEvent(QShowEvent* event)
{
    // Only a show started by the program (exec) reloads the lists, picking up the groups assigned
    // after construction; a window-system show leaves the current selection alone.
    if (!event->spontaneous())
        RefreshGroups();
    QDialog::showEvent(event);
}

int TfmGroups::SelectedGroup() const
{
    const QModelIndexList rows = FUi->lvGroups->selectionModel()->selectedRows();
    // -1 means nothing is selected.
    return rows.isEmpty() ? -1 : rows.front().row();
}

int TfmGroups::SelectedAddress() const
{
    const QModelIndexList rows = FUi->lvAddresses->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TfmGroups::SelectGroup(int index)
{
    // A negative index clears the selection; otherwise the new current row becomes the selection,
    // whose change signal refreshes the address list.
    if (index < 0)
        FUi->lvGroups->clearSelection();
    else
        FUi->lvGroups->setCurrentIndex(FGroupRows->index(index, 0));
}

void TfmGroups::SelectAddress(int index)
{
    if (index < 0)
        FUi->lvAddresses->clearSelection();
    else
        FUi->lvAddresses->setCurrentIndex(FAddressRows->index(index, 0));
}

void TfmGroups::RefreshGroups()
{
    // The reset drops the group selection, so RefreshAddresses then finds no group and empties the
    // address list.
    FGroupRows->SetRowCount(FGroups.Count());  // also clears the selection
    RefreshAddresses();
}

void TfmGroups::RefreshAddresses()
{
    const int group = SelectedGroup();
    // FCurrent points into FGroups and is only valid until the group list itself changes, which is
    // why every such change ends in RefreshGroups.
    FCurrent = group >= 0 && group < FGroups.Count() ? &FGroups.GetAddrList(group) : nullptr;
    FAddressRows->SetRowCount(FCurrent ? static_cast<int>(FCurrent->Count()) : 0);
    UpdateActions();
}

void TfmGroups::UpdateActions()
{
    const bool group = SelectedGroup() >= 0;
    acEditGroup->setEnabled(group);
    acDelGroup->setEnabled(group);
    acNewIPv4->setEnabled(group);
    acNewIPv6->setEnabled(group);
    // The address actions need both a group's list and a selected row in it.
    const bool address = FCurrent && SelectedAddress() >= 0;
    acEditAddress->setEnabled(address);
    acDelAddress->setEnabled(address);
}

void TfmGroups::acNewGroupExecute()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New Group"), QStringLiteral("Group Name"),
                                               QLineEdit::Normal, QString(), &ok);
    // Cancel or an empty name leaves the groups unchanged.
    if (!ok || name.isEmpty())
        return;
    // Add returns the new group's position, which is used after the refresh because the reset
    // clears the selection.
    const int index = FGroups.Add(name.toStdString());
    RefreshGroups();
    SelectGroup(index);  // the new group is the one to fill
}

void TfmGroups::acEditGroupExecute()
{
    const int group = SelectedGroup();
    if (group < 0)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Edit Group"), QStringLiteral("Group Name"),
                                               QLineEdit::Normal, QString::fromStdString(FGroups.Name(group)), &ok);
    if (!ok || name.isEmpty())
        return;
    // A rename keeps positions, so the filter's group positions need no change.
    FGroups.Rename(group, name.toStdString());
    FGroupRows->RedrawRow(group);
}

void TfmGroups::acDelGroupExecute()
{
    const int group = SelectedGroup();
    if (group < 0)
        return;
    // A group the filter points at cannot go, because the filter would be left pointing at another
    // group.
    if (group == FSourceGroupId || group == FDestinationGroupId) {
        ShowErrorBox(QStringLiteral("This group is being used in the filter and cannot be deleted"), this);
        return;
    }
    // Example: with source 3 and destination 0, deleting group 1 makes the source 2 and leaves the
    // destination 0.
    FGroups.Delete(group);
    // Later groups move up one position, and with them the filter's.
    if (FSourceGroupId > group)
        --FSourceGroupId;
    if (FDestinationGroupId > group)
        --FDestinationGroupId;
    RefreshGroups();
}

void TfmGroups::AddAddress(const TIPAddr& start)
{
    if (!FCurrent)
        return;
    TIPAddr addr = start;
    // The editor works on a copy; a cancel leaves the list as it was.
    if (!TfmIPEditor::Execute(addr, this))
        return;
    FCurrent->Add(addr);
    // Resets the address rows to the new count, which also drops the address selection.
    RefreshAddresses();
}

void TfmGroups::acEditAddressExecute()
{
    const int row = SelectedAddress();
    if (!FCurrent || row < 0)
        return;
    TIPAddr addr = (*FCurrent)[static_cast<std::size_t>(row)];
    if (!TfmIPEditor::Execute(addr, this))
        return;
    // Copies the list in order with only the edited row replaced; for [a, b, c] and row 1 the
    // result is [a, addr, c], so the row count and the selection stay valid.
    TIPAddrList replaced;
    for (std::size_t i = 0; i < FCurrent->Count(); ++i)
        replaced.Add(i == static_cast<std::size_t>(row) ? addr : (*FCurrent)[i]);
    FCurrent->Swap(replaced);
    FAddressRows->RedrawRow(row);
}

void TfmGroups::acDelAddressExecute()
{
    const int row = SelectedAddress();
    if (!FCurrent || row < 0)
        return;
    // Removing a row shifts the later ones up, so the refresh resets the rows and the selection.
    FCurrent->Delete(static_cast<std::size_t>(row));
    RefreshAddresses();
}

}  // namespace lagforge
