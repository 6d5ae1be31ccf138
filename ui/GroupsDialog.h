#pragma once
// "Groups": edits the address groups on a private copy. The dialog has no
// cancel: whatever is changed in it is copied back when it closes.
//
// Entry for the main window ("Groups..."):
//     TfmGroups::Execute(engine, this);
// copies the engine's groups in and out under the settings lock.

// moc cannot read <compare> (used by the address types); it needs none of them.
#ifndef Q_MOC_RUN
#include "filter/Groups.h"
#endif

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QAction;
class QAbstractItemModel;

namespace Ui {
class TfmGroups;
}

namespace lagforge {

class TEmulationEngine;
struct TTrafficFilter;

class TfmGroups : public QDialog {
    Q_OBJECT
public:
    explicit TfmGroups(QWidget* parent = nullptr);
    ~TfmGroups() override;

    // Copies the groups and the filter's group positions in under the lock,
    // shows the dialog modally, then copies the groups back under the lock,
    // however the dialog was closed. A group deleted before a group the
    // filter names moves that group up; the filter's position follows it.
    static void Execute(TGroupList& groups, TTrafficFilter& filter, std::recursive_mutex& settingsLock,
                        QWidget* parent);
    static void Execute(TEmulationEngine& engine, QWidget* parent);

    // The dialog's own list, and the two group positions that the filter
    // uses (source, destination; -1 for none): those groups cannot be deleted.
    TGroupList& Groups() noexcept { return FGroups; }
    void SetFilterGroups(std::int32_t sourceGroupId, std::int32_t destinationGroupId);
    std::int32_t SourceGroupId() const noexcept { return FSourceGroupId; }
    std::int32_t DestinationGroupId() const noexcept { return FDestinationGroupId; }

    // Selected rows; -1 for none.
    int SelectedGroup() const;
    int SelectedAddress() const;
    void SelectGroup(int index);
    void SelectAddress(int index);

    Ui::TfmGroups& Form() const noexcept { return *FUi; }

    QAction* acNewGroup = nullptr;
    QAction* acEditGroup = nullptr;
    QAction* acDelGroup = nullptr;
    QAction* acNewIPv4 = nullptr;
    QAction* acNewIPv6 = nullptr;
    QAction* acEditAddress = nullptr;
    QAction* acDelAddress = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class TRowsModel;

    void acNewGroupExecute();
    void acEditGroupExecute();
    void acDelGroupExecute();
    void AddAddress(const TIPAddr& start);
    void acEditAddressExecute();
    void acDelAddressExecute();
    // The row counts of the views and the current list, from the data.
    void RefreshGroups();
    void RefreshAddresses();
    void UpdateActions();

    std::unique_ptr<Ui::TfmGroups> FUi;
    TGroupList FGroups;
    std::int32_t FSourceGroupId = -1;
    std::int32_t FDestinationGroupId = -1;
    TIPAddrList* FCurrent = nullptr;  // the selected group's addresses
    TRowsModel* FGroupRows = nullptr;
    TRowsModel* FAddressRows = nullptr;
};

}  // namespace lagforge
