#pragma once
// "Ethernet Bridge": which two Ethernet adapters the program bridges.

#include "engine/Session.h"

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;

namespace lagforge {

inline constexpr char BridgeAdaptersMissing[] = "Both adapters must be specified";
inline constexpr char BridgeAdaptersNotEthernet[] = "Both adapters must be Ethernet (802.3) adapters";

class TfmBridging final : public QDialog {
public:
    // A copy of the adapter list, and one label per entry.
    TfmBridging(const TAdapterList& adapters, const std::vector<std::string>& labels, QWidget* parent = nullptr);

    // Selects the remembered adapters found by internal name (nothing for
    // one that no longer exists) and shows the enabled flag.
    void SetBridge(const TBridgeSettings& bridge);
    // The chosen adapters' internal names and the check box.
    TBridgeSettings Bridge() const;

    // The OK button's check: empty when the choice may close the dialog,
    // else the message to show.
    QString CheckChoice() const;

    void accept() override;

private:
    TAdapterList FAdapters;
    QCheckBox* cbEnableBridge;
    QComboBox* cmbAdapterA;
    QComboBox* cmbAdapterB;
};

}  // namespace lagforge
