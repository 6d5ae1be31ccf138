/*
 * Lets the user pick two adapters to bridge and switch bridging on or off. The dialog keeps its
 * own copy of the adapter list, whose entries line up with the labels in both combo boxes, so a
 * combo row indexes the list directly. SetBridge maps stored names to rows and Bridge turns rows
 * back into names. OK closes the dialog only when CheckChoice accepts two Ethernet adapters within
 * the trusted count.
 */
#include "ui/BridgeDialog.h"

#include "engine/Adapters.h"
#include "ui/MessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace lagforge {

TfmBridging::TfmBridging(const TAdapterList& adapters, const std::vector<std::string>& labels, QWidget* parent)
    : QDialog(parent), FAdapters(adapters)
{
    setObjectName("TfmBridging");
    setWindowTitle("Ethernet Bridge");
    auto* column = new QVBoxLayout(this);
    cbEnableBridge = new QCheckBox("Bridge the following adapters and enable packet forwarding", this);
    cbEnableBridge->setObjectName("cbEnableBridge");
    cmbAdapterA = new QComboBox(this);
    cmbAdapterA->setObjectName("cmbAdapterA");
    cmbAdapterB = new QComboBox(this);
    cmbAdapterB->setObjectName("cmbAdapterB");
    for (QComboBox* combo : {cmbAdapterA, cmbAdapterB}) {
        for (const std::string& label : labels)
            combo->addItem(QString::fromStdString(label));
        // Both combos start with no selection, so an unset adapter, or one that no longer exists,
        // shows as blank.
        combo->setCurrentIndex(-1);
        combo->setMinimumWidth(300);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("mcOKCancel");
    // OK goes to the overridden accept, so the choice is checked before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &TfmBridging::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(cbEnableBridge);
    column->addWidget(cmbAdapterA);
    auto* andLabel = new QLabel("and", this);
    andLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(andLabel);
    column->addWidget(cmbAdapterB);
    column->addStretch(1);
    column->addWidget(buttons);
    setMinimumSize(361, 177);
}

void TfmBridging::SetBridge(const TBridgeSettings& bridge)
{
    cbEnableBridge->setChecked(bridge.Enabled);
    const int count = TrustedAdapterCount(FAdapters);
    const int a = FindAdapterByName(FAdapters, bridge.AdapterA);
    const int b = FindAdapterByName(FAdapters, bridge.AdapterB);
    // FindAdapterByName's result is taken as one past the row: a = 2 selects row 1. A value
    // outside 1 to the trusted count, or past the combo's rows, clears the selection.
    cmbAdapterA->setCurrentIndex(a >= 1 && a <= count && a - 1 < cmbAdapterA->count() ? a - 1 : -1);
    cmbAdapterB->setCurrentIndex(b >= 1 && b <= count && b - 1 < cmbAdapterB->count() ? b - 1 : -1);
}

TBridgeSettings TfmBridging::Bridge() const
{
    TBridgeSettings bridge;
    bridge.Enabled = cbEnableBridge->isChecked();
    const int a = cmbAdapterA->currentIndex();
    const int b = cmbAdapterB->currentIndex();
    if (a >= 0)
        std::copy(std::begin(FAdapters.Names[a]), std::end(FAdapters.Names[a]), bridge.AdapterA);
    if (b >= 0)
        std::copy(std::begin(FAdapters.Names[b]), std::end(FAdapters.Names[b]), bridge.AdapterB);
    return bridge;
}

QString TfmBridging::CheckChoice() const
{
    const int a = cmbAdapterA->currentIndex();
    const int b = cmbAdapterB->currentIndex();
    const int count = TrustedAdapterCount(FAdapters);
    // An empty combo gives -1 and fails here, as does a row at or past the trusted count.
    // Otherwise both adapters' media must be 802.3.
    if (a < 0 || b < 0 || a >= count || b >= count)
        return BridgeAdaptersMissing;
    if (FAdapters.Media[a] != NdisMedium802_3 || FAdapters.Media[b] != NdisMedium802_3)
        return BridgeAdaptersNotEthernet;
    return {};
}

void TfmBridging::accept()
{
    const QString message = CheckChoice();
    if (!message.isEmpty()) {
        // Returning without QDialog::accept keeps the dialog open with the choice intact, so the
        // user can correct it.
        ShowErrorBox(message, this);
        return;
    }
    QDialog::accept();
}

}  // namespace lagforge
