#pragma once
// "Customise Transfer Rates": the rate table edited in place, and the edit
// dialog of one entry.

#include "common/ShapingRate.h"

#include <QDialog>

class QAction;
class QLineEdit;
class QTreeWidget;

namespace lagforge {

class TfmRatesEdit final : public QDialog {
public:
    // kind is "New" or "Edit" (the caption reads "%s Transfer Rate").
    TfmRatesEdit(const QString& kind, QWidget* parent = nullptr);

    void SetFields(const QString& name, const QString& speed);
    // The entry built from the fields, valid once the dialog was accepted.
    const TShapingRate& Entry() const noexcept { return FEntry; }

    // Checks the fields; on a failure shows its message, focuses the edit
    // and keeps the dialog open.
    void accept() override;

private:
    QLineEdit* leAlias;
    QLineEdit* leSpeed;
    TShapingRate FEntry;
};

class TfmRates final : public QDialog {
public:
    TfmRates(TShapingRateTable& rates, QWidget* parent = nullptr);

    // Sorts the table and shows it again.
    void Refresh();

private:
    void UpdateActions();
    int Selected() const;
    void NewRate();
    void EditRate();
    void RemoveRate();

    TShapingRateTable& FRates;
    QTreeWidget* lvRates;
    QAction* acNew;
    QAction* acEdit;
    QAction* acRemove;
};

}  // namespace lagforge
