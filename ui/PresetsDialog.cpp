/*
 * Fills a single-selection list with one row per built-in preset and sizes it to show every row
 * and column. On Apply or a double-click it copies the chosen preset into FResult for Result to
 * return.
 */
#include "ui/PresetsDialog.h"

#include "ui/EffectLabels.h"
#include "ui/Icons.h"
#include "ui/MessageBoxes.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace lagforge {

TfmPresets::TfmPresets(QWidget* parent) : QDialog(parent)
{
    setObjectName("TfmPresets");
    setWindowTitle("Preset Parameters");
    auto* column = new QVBoxLayout(this);
    lvPreset = new QTreeWidget(this);
    lvPreset->setObjectName("lvPreset");
    lvPreset->setHeaderLabels({"Preset Name", "Speed Limit In", "Speed Limit Out", "Latency, ms", "Loss, %"});
    lvPreset->setRootIsDecorated(false);
    lvPreset->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPreset->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPreset->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const TImageId icons[] = {imPhone, imPhone2, imWifi};
    for (const TPresetItem& preset : PresetItems()) {
        const auto texts = PresetRowTexts(preset);
        QStringList row;
        for (const std::string& text : texts)
            row << LocaliseDecimal(text);
        auto* item = new QTreeWidgetItem(lvPreset, row);
        // Kind picks the row icon; kinds beyond the three icons fall back to the first.
        item->setIcon(0, WindowIcon(icons[preset.Kind < 3 ? preset.Kind : 0]));
        for (int c = 1; c < 5; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 0; c < 5; ++c)
        lvPreset->resizeColumnToContents(c);
    lvPreset->header()->setStretchLastSection(false);
    connect(lvPreset, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    column->addWidget(lvPreset, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* btApply = new QPushButton("Apply", this);
    btApply->setObjectName("btApply");
    btApply->setDefault(true);
    auto* btCancel = new QPushButton("Cancel", this);
    btCancel->setObjectName("btCancel");
    connect(btApply, &QPushButton::clicked, this, &TfmPresets::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(btApply);
    row->addWidget(btCancel);
    column->addLayout(row);
    // Every column and row shows without scrolling.
    int width = 2 * lvPreset->frameWidth() + 24;
    for (int c = 0; c < 5; ++c)
        width += lvPreset->columnWidth(c) + 8;
    // Room for the header and nine rows, the number of built-in presets.
    const int height =
        lvPreset->header()->sizeHint().height() + 9 * lvPreset->sizeHintForRow(0) + 2 * lvPreset->frameWidth() + 24;
    lvPreset->setMinimumSize(width, height);
    // Done after measuring, so the sum above already counts the widened columns.
    for (int c = 0; c < 5; ++c)
        lvPreset->setColumnWidth(c, lvPreset->columnWidth(c) + 8);
}

void TfmPresets::accept()
{
    const QList<QTreeWidgetItem*> selected = lvPreset->selectedItems();
    // Without a selection the dialog shows a note and stays open; a double-click arrives here too.
    if (selected.isEmpty()) {
        ShowInfoBox(SelectPresetMessage, this);
        return;
    }
    // Rows were added in PresetItems order and sorting is not enabled, so the row index is also
    // the preset index.
    const int index = lvPreset->indexOfTopLevelItem(selected.first());
    FResult = PresetItems()[static_cast<std::size_t>(index)];
    QDialog::accept();
}

}  // namespace lagforge
