#pragma once
// "Filter Settings": the modal dialog that edits the one traffic filter. Its
// controls are the state: the filter is read when the dialog is shown and
// written only when OK is pressed and every check passes; Cancel changes
// nothing. Reading and writing each hold the settings lock for their whole
// run, so the packet threads see the old filter or the new one, never a mix.
//
// Entry for the main window ("Setup Filter"):
//     TfmEditFilter::Execute(engine, this);   // then repaint the status bar
// Tests and other owners construct it over a filter, its groups and the lock
// that guards both, then exec().

// moc cannot read <compare> (used by the address types); it needs none of them.
#ifndef Q_MOC_RUN
#include "filter/Filter.h"
#include "filter/Groups.h"
#endif

#include <QDialog>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace lagforge {

class TEmulationEngine;
class TIPv4Edit;
class TIPv6Edit;
class TIPEdit;

class TfmEditFilter : public QDialog {
    Q_OBJECT
public:
    // The filter and the groups are read and written under settingsLock.
    TfmEditFilter(TTrafficFilter& filter, const TGroupList& groups, std::recursive_mutex& settingsLock,
                  QWidget* parent = nullptr);

    // Creates the dialog over the engine's filter, shows it modally and frees
    // it; true when OK stored a new filter.
    static bool Execute(TEmulationEngine& engine, QWidget* parent);

    // The controls of one side ("Source" or "Destination"). Address buttons
    // and boxes are indexed by TAddrKind, port buttons by TPortKind.
    struct TSide {
        QWidget* Page = nullptr;  // tsSrc, tsDst
        QGroupBox* gbAddr = nullptr;
        QRadioButton* rbAddr[AddrKindCount] = {};
        QButtonGroup* AddrButtons = nullptr;
        // Made at creation; shown by the visibility rule.
        QLabel* lbFrom = nullptr;
        QLabel* lbTo = nullptr;
        QLineEdit* edMac = nullptr;
        QPushButton* btMacLookup = nullptr;  // "...", its side in property "tag"
        TIPv4Edit* IPv4Box[2] = {};          // box 1: single or first, box 2: last
        TIPv6Edit* IPv6Box[2] = {};
        QComboBox* cmbGroup = nullptr;

        QGroupBox* gbPort = nullptr;
        QRadioButton* rbPort[PortKindCount] = {};
        QButtonGroup* PortButtons = nullptr;
        QStackedWidget* nbPort = nullptr;  // pages "SINGLE", "RANGE", "LIST", "EMPTY"
        QLineEdit* edPortSingle = nullptr;
        QLineEdit* lePortFrom = nullptr;
        QLineEdit* lePortTo = nullptr;
        QListWidget* lbPortList = nullptr;
        QPushButton* btAddPort = nullptr;
        QPushButton* btDelPort = nullptr;
    };

    // Reads the filter into the controls (done when the dialog is shown).
    void LoadFilter();
    // Runs the checks in order; at the first failure switches to the tab of
    // the offending control, focuses it when it can take the focus, shows the
    // message in the error box and returns false.
    bool CheckFilter();
    // Writes the controls into the filter.
    void StoreFilter();

    // The first failing check without acting on it: message and control.
    struct TCheckFailure {
        QString Message;
        QWidget* Control;
    };
    std::optional<TCheckFailure> FindFilterError() const;

    // The protocol chosen in the list.
    TFilterProtocol SelectedProtocol() const;

    // The designed controls, named as in the product's documents.
    QTabWidget* Pages = nullptr;
    QWidget* tsGeneral = nullptr;
    QLabel* lbFilter = nullptr;
    QGroupBox* rgFilterScope = nullptr;
    QRadioButton* rbScope[FilterScopeCount] = {};
    QButtonGroup* ScopeButtons = nullptr;
    QGroupBox* gbProtocol = nullptr;
    QComboBox* cmbProtocol = nullptr;
    QSpinBox* udVID = nullptr;
    QDialogButtonBox* mcOKCancel = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    TSide Src;
    TSide Dst;

    // How the "..." buttons' lookup finds a MAC address; empty: the kernel's
    // neighbour table.
    std::function<bool(const TIPAddr&, THWAddr&)> MacResolver;

    // A text that converts to an integer from 0 to 65535.
    static bool IsPortNumber(const QString& text, int* value = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildGeneralPage();
    void BuildSide(TSide& side, bool source);
    void ApplyEnablingRule();
    void ApplyVisibilityRule(TSide& side);
    void ApplyPortPage(TSide& side);
    void AddPort(TSide& side);
    void DelPorts(TSide& side);
    void LookupMac(TSide& side);
    void LoadSide(TSide& side, const TEndpointSpec& spec);
    void StoreSide(const TSide& side, TEndpointSpec& spec) const;
    void CheckSide(const TSide& side, bool source, std::optional<TCheckFailure>& failure) const;
    void OKClicked();

    TTrafficFilter& FFilter;
    const TGroupList& FGroups;
    std::recursive_mutex& FSettingsLock;
    bool FLoaded = false;
};

}  // namespace lagforge
