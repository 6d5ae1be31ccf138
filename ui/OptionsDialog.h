#pragma once
// "Options": the flow graph's unit, type and scale, the queue limit and the
// start/stop hotkey.

#include "config/RegistrySettings.h"

#include <QDialog>

class QButtonGroup;
class QKeySequence;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace lagforge {

// The stored hotkey is a 16-bit shortcut code: the key's virtual-key code
// in the low byte, then Shift 0x2000, Ctrl 0x4000, Alt 0x8000. Keys without
// such a code give 0 (no hotkey).
int ShortcutFromKeySequence(const QKeySequence& keys);
QKeySequence KeySequenceFromShortcut(int shortcut);

class TfmOptions final : public QDialog {
public:
    explicit TfmOptions(QWidget* parent = nullptr);

    void SetOptions(const TOptions& options);
    // The dialog's values over `base` (whose other fields stay); a fixed
    // scale that is no number reads 0.
    TOptions ReadOptions(const TOptions& base) const;

private:
    void UnitChanged();
    void ScaleChanged();

    QButtonGroup* rgGraphUnit;
    QButtonGroup* rgGraphType;
    QRadioButton* rbScaleAuto;
    QRadioButton* rbScaleFixed;
    QLabel* leScaleLabel;
    QLineEdit* leScale;
    QSpinBox* udMaxQueueSize;
    QKeySequenceEdit* hkHotKey;
};

}  // namespace lagforge
