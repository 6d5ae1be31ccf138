#pragma once
// "Preset Parameters": the nine built-in link presets; the chosen one is
// put into the effect controls by the main window.

#include "config/Presets.h"

#include <QDialog>

class QTreeWidget;

namespace lagforge {

class TfmPresets final : public QDialog {
public:
    explicit TfmPresets(QWidget* parent = nullptr);

    const TPresetItem& Result() const noexcept { return FResult; }

    // "Apply": without a selected row shows "Please select a preset
    // configuration" and stays open.
    void accept() override;

private:
    QTreeWidget* lvPreset;
    TPresetItem FResult;
};

}  // namespace lagforge
