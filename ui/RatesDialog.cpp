/*
 * TfmRates edits a shaping rate table in place through a list. New, Edit and Remove are each both
 * a context-menu action and a button, and TfmRatesEdit is the name-and-speed form they open. Each
 * change goes straight into the referenced table and is followed by Refresh, which sorts the table
 * and rebuilds the list, so row indexes match table indexes. Changes reach the table at once,
 * however the dialog closes.
 */
#include "ui/RatesDialog.h"

#include "config/Rates.h"
#include "ui/EffectLabels.h"
#include "ui/MessageBoxes.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace lagforge {

TfmRatesEdit::TfmRatesEdit(const QString& kind, QWidget* parent) : QDialog(parent)
{
    setObjectName("TfmRatesEdit");
    setWindowTitle(QString("%1 Transfer Rate").arg(kind));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    leAlias = new QLineEdit(this);
    leAlias->setObjectName("leAlias");
    leAlias->setMaxLength(64);
    leSpeed = new QLineEdit(this);
    leSpeed->setObjectName("leSpeed");
    form->addRow("Name", leAlias);
    form->addRow("Bit/s (e.g. 7000 or 30000:60000 for dual rate)", leSpeed);
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("mcOKCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TfmRatesEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setMinimumWidth(340);
}

void TfmRatesEdit::SetFields(const QString& name, const QString& speed)
{
    leAlias->setText(name);
    leSpeed->setText(speed);
}

void TfmRatesEdit::accept()
{
    // CheckRateEdit validates both texts. A message means failure, Field names the edit to focus,
    // and the form stays open for correction.
    const TRateEditResult result = CheckRateEdit(leAlias->text().toStdString(), leSpeed->text().toStdString());
    if (!result.Message.empty()) {
        QLineEdit* edit = result.Field == TRateEditResult::efName ? leAlias : leSpeed;
        edit->setFocus();
        ShowErrorBox(QString::fromStdString(result.Message), this);
        return;
    }
    // Entry is set only on success, so it is meaningful only after an accepted exec.
    FEntry = result.Entry;
    QDialog::accept();
}

TfmRates::TfmRates(TShapingRateTable& rates, QWidget* parent) : QDialog(parent), FRates(rates)
{
    setObjectName("TfmRates");
    setWindowTitle("Customise Transfer Rates");
    auto* column = new QVBoxLayout(this);
    lvRates = new QTreeWidget(this);
    lvRates->setObjectName("lvRates");
    lvRates->setHeaderLabels({"Name", "Speed Limit"});
    lvRates->setRootIsDecorated(false);
    lvRates->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRates->setSelectionMode(QAbstractItemView::SingleSelection);
    lvRates->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvRates->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvRates->header()->setStretchLastSection(false);
    // The name column takes the spare width while the speed column keeps 200 pixels.
    lvRates->header()->resizeSection(1, 200);
    lvRates->setMinimumSize(440, 260);

    acNew = new QAction("New...", this);
    acNew->setObjectName("acNew");
    acEdit = new QAction("Edit...", this);
    acEdit->setObjectName("acEdit");
    acRemove = new QAction("Remove", this);
    acRemove->setObjectName("acRemove");
    lvRates->addActions({acNew, acEdit, acRemove});
    connect(acNew, &QAction::triggered, this, &TfmRates::NewRate);
    connect(acEdit, &QAction::triggered, this, &TfmRates::EditRate);
    connect(acRemove, &QAction::triggered, this, &TfmRates::RemoveRate);
    connect(lvRates, &QTreeWidget::itemSelectionChanged, this, &TfmRates::UpdateActions);
    // Goes through the action so a row that cannot be edited opens nothing.
    connect(lvRates, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (acEdit->isEnabled())
            acEdit->trigger();
    });

    auto* row = new QHBoxLayout;
    for (QAction* action : {acNew, acEdit, acRemove}) {
        auto* button = new QPushButton(action->text(), this);
        // Names follow the action's, with "ac" replaced by "bt": acNew gives btNew.
        button->setObjectName("bt" + action->objectName().mid(2));
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // Buttons mirror the action's enabled state. They are connected before Refresh, so its
        // first UpdateActions already disables Edit and Remove on them.
        connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
        row->addWidget(button);
    }
    row->addStretch(1);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("btClose");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    column->addWidget(lvRates, 1);
    column->addLayout(row);
    resize(560, 420);
    Refresh();
}

void TfmRates::Refresh()
{
    // Sorting first keeps list rows and table entries in one order; clearing drops the selection,
    // so Edit and Remove are disabled again after each change.
    FRates.Sort();
    lvRates->clear();
    for (const TShapingRate& rate : FRates)
        new QTreeWidgetItem(lvRates, {QString::fromStdString(rate.Name), LocaliseDecimal(RateToDisplayText(rate))});
    UpdateActions();
}

int TfmRates::Selected() const
{
    const QList<QTreeWidgetItem*> items = lvRates->selectedItems();
    return items.isEmpty() ? -1 : lvRates->indexOfTopLevelItem(items.first());
}

void TfmRates::UpdateActions()
{
    const int selected = Selected();
    // The size check keeps FRates[selected] in range should the list hold more rows than the
    // table.
    const bool editable =
        selected >= 0 && static_cast<std::size_t>(selected) < FRates.Count() && CanEditRate(FRates[selected]);
    acEdit->setEnabled(editable);
    acRemove->setEnabled(editable);
}

void TfmRates::NewRate()
{
    TfmRatesEdit edit("New", this);
    if (edit.exec() != QDialog::Accepted)
        return;
    FRates.Add(edit.Entry());
    Refresh();
}

void TfmRates::EditRate()
{
    const int selected = Selected();
    // Rechecked so that a call with no editable row selected does nothing.
    if (selected < 0 || !CanEditRate(FRates[selected]))
        return;
    TfmRatesEdit edit("Edit", this);
    // The form gets RateToText, the editable form, while the list shows RateToDisplayText.
    edit.SetFields(QString::fromStdString(FRates[selected].Name), QString::fromStdString(RateToText(FRates[selected])));
    if (edit.exec() != QDialog::Accepted)
        return;
    // The replaced entry may move once Refresh sorts.
    FRates[selected] = edit.Entry();
    Refresh();
}

void TfmRates::RemoveRate()
{
    const int selected = Selected();
    if (selected < 0 || !CanEditRate(FRates[selected]))
        return;
    // Nothing is removed unless the answer is Yes, which is the box's default.
    if (!ShowQuestionBox(QString::fromStdString(RemoveRateQuestion(FRates[selected].Name)), this))
        return;
    FRates.Delete(static_cast<std::size_t>(selected));
    Refresh();
}

}  // namespace lagforge
