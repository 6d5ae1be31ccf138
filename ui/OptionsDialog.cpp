/*
 * Builds the Options dialog and converts between Qt key sequences and the stored shortcut code.
 * SetOptions pushes a TOptions into the controls and ReadOptions reads them back over a base.
 * UnitChanged and ScaleChanged keep the scale label and field in step with the radios. The two
 * conversions share the modifier bits and the KeyCodes table, so a code one produces reads back
 * through the other as the same key and modifiers.
 */
#include "ui/OptionsDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace lagforge {

namespace {

constexpr int ShiftBit = 0x2000;
constexpr int CtrlBit = 0x4000;
constexpr int AltBit = 0x8000;

// Virtual-key codes of the keys a hotkey may use besides letters and digits
// (whose codes are their upper-case characters).
struct TKeyCode {
    Qt::Key Key;
    int Code;
};
constexpr TKeyCode KeyCodes[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},   {Qt::Key_Return, 0x0D}, {Qt::Key_Pause, 0x13},
    {Qt::Key_Escape, 0x1B},    {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},  {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},  {Qt::Key_Print, 0x2C},  {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},
};

// Lays the radios out row by row, columns to a row, and gives each the id of its position,
// starting at 0. SetOptions and ReadOptions rely on these ids matching the option values. The
// group is owned by the box.
QButtonGroup* Radios(QGroupBox* box, std::initializer_list<const char*> items, int columns)
{
    auto* group = new QButtonGroup(box);
    auto* grid = new QGridLayout(box);
    int i = 0;
    for (const char* item : items) {
        auto* button = new QRadioButton(QString::fromLatin1(item), box);
        group->addButton(button, i);
        grid->addWidget(button, i / columns, i % columns);
        ++i;
    }
    return group;
}

}  // namespace

int ShortcutFromKeySequence(const QKeySequence& keys)
{
    if (keys.isEmpty())
        return 0;
    // Only the first key combination of the sequence is used.
    const QKeyCombination combination = keys[0];
    const int key = combination.key();
    int code = 0;
    // Qt's codes for A to Z and 0 to 9 equal their upper-case characters, which are also their
    // virtual-key codes.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        code = key;
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        code = 0x70 + (key - Qt::Key_F1);
    else
        for (const TKeyCode& k : KeyCodes)
            if (k.Key == key)
                code = k.Code;
    // A key outside these ranges and the table yields 0 even with modifiers held, which stores no
    // hotkey.
    if (code == 0)
        return 0;
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    if (m & Qt::ShiftModifier)
        code |= ShiftBit;
    if (m & Qt::ControlModifier)
        code |= CtrlBit;
    if (m & Qt::AltModifier)
        code |= AltBit;
    return code;
}

QKeySequence KeySequenceFromShortcut(int shortcut)
{
    // Only the low byte names the key; bits between it and the modifier bits are ignored.
    const int code = shortcut & 0xFF;
    int key = 0;
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
        key = code;
    else if (code >= 0x70 && code <= 0x87)
        key = Qt::Key_F1 + (code - 0x70);
    else
        for (const TKeyCode& k : KeyCodes)
            if (k.Code == code)
                key = k.Key;
    // Codes that name no known key, including 0, give an empty sequence, which leaves the editor
    // empty.
    if (key == 0)
        return {};
    Qt::KeyboardModifiers m;
    if (shortcut & ShiftBit)
        m |= Qt::ShiftModifier;
    if (shortcut & CtrlBit)
        m |= Qt::ControlModifier;
    if (shortcut & AltBit)
        m |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key)));
}

TfmOptions::TfmOptions(QWidget* parent) : QDialog(parent)
{
    setObjectName("TfmOptions");
    setWindowTitle("Options");
    auto* column = new QVBoxLayout(this);

    auto* unitBox = new QGroupBox("Graph unit", this);
    unitBox->setObjectName("rgGraphUnit");
    rgGraphUnit = Radios(unitBox, {"Bit/s", "Byte/s"}, 2);
    column->addWidget(unitBox);

    auto* typeBox = new QGroupBox("Graph type", this);
    typeBox->setObjectName("rgGraphType");
    rgGraphType = Radios(typeBox, {"Histogram", "Polyline", "Columns"}, 3);
    column->addWidget(typeBox);

    auto* scaleBox = new QGroupBox("Graph scale", this);
    scaleBox->setObjectName("gbScaleGroup");
    auto* scaleGrid = new QGridLayout(scaleBox);
    rbScaleAuto = new QRadioButton("Automatic", scaleBox);
    rbScaleAuto->setObjectName("rbScaleAuto");
    rbScaleFixed = new QRadioButton("Fixed", scaleBox);
    rbScaleFixed->setObjectName("rbScaleFixed");
    leScale = new QLineEdit(scaleBox);
    leScale->setObjectName("leScale");
    // Digits only; an empty field is still accepted, and ReadOptions turns it into 0.
    leScale->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), leScale));
    leScaleLabel = new QLabel(scaleBox);
    leScaleLabel->setObjectName("leScaleLabel");
    leScaleLabel->setBuddy(leScale);
    scaleGrid->addWidget(rbScaleAuto, 0, 0);
    scaleGrid->addWidget(rbScaleFixed, 0, 1);
    scaleGrid->addWidget(leScaleLabel, 1, 0, 1, 2);
    scaleGrid->addWidget(leScale, 2, 0, 1, 2);
    column->addWidget(scaleBox);

    auto* misc = new QGroupBox("Misc", this);
    misc->setObjectName("gbQueueLimit");
    auto* form = new QFormLayout(misc);
    udMaxQueueSize = new QSpinBox(misc);
    udMaxQueueSize->setObjectName("udMaxQueueSize");
    // The spin box clamps values outside this range, so SetOptions cannot put a stored size beyond
    // it into the dialog.
    udMaxQueueSize->setRange(MinMaxQueueSize, MaxMaxQueueSize);
    udMaxQueueSize->setSingleStep(100);
    udMaxQueueSize->setGroupSeparatorShown(false);
    hkHotKey = new QKeySequenceEdit(misc);
    hkHotKey->setObjectName("hkHotKey");
    form->addRow("Maximum queue size", udMaxQueueSize);
    form->addRow("Start/Stop Hotkey", hkHotKey);
    column->addWidget(misc);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("mcOKCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    connect(rgGraphUnit, &QButtonGroup::idClicked, this, &TfmOptions::UnitChanged);
    connect(rgGraphType, &QButtonGroup::idClicked, this, &TfmOptions::UnitChanged);
    connect(rbScaleAuto, &QRadioButton::toggled, this, &TfmOptions::ScaleChanged);
    connect(rbScaleFixed, &QRadioButton::toggled, this, &TfmOptions::ScaleChanged);
    setMinimumWidth(300);
}

void TfmOptions::UnitChanged()
{
    QAbstractButton* unit = rgGraphUnit->checkedButton();
    leScaleLabel->setText(QString("Max Rate (%1)").arg(unit ? unit->text() : QString()));
}

void TfmOptions::ScaleChanged()
{
    leScale->setEnabled(rbScaleFixed->isChecked());
}

void TfmOptions::SetOptions(const TOptions& o)
{
    // A stored index with no matching button leaves that group unchecked, and ReadOptions then
    // reads it back as 0.
    if (QAbstractButton* b = rgGraphUnit->button(o.GraphUnit))
        b->setChecked(true);
    if (QAbstractButton* b = rgGraphType->button(o.GraphType))
        b->setChecked(true);
    (o.GraphAutoScale ? rbScaleAuto : rbScaleFixed)->setChecked(true);
    leScale->setText(QString::number(o.AutoScaleValue));
    udMaxQueueSize->setValue(o.MaxQueueSize);
    hkHotKey->setKeySequence(KeySequenceFromShortcut(o.Hotkey));
    // Called directly because checking buttons from code emits no idClicked, and toggled does not
    // fire when the wanted radio is already checked. Without these calls the label and the field's
    // enabled state could stay stale.
    UnitChanged();
    ScaleChanged();
}

TOptions TfmOptions::ReadOptions(const TOptions& base) const
{
    TOptions o = base;
    // checkedId is -1 when nothing is checked; the max turns that into 0.
    o.GraphUnit = std::max(rgGraphUnit->checkedId(), 0);
    o.GraphType = std::max(rgGraphType->checkedId(), 0);
    o.GraphAutoScale = rbScaleAuto->isChecked();
    bool ok = false;
    // toInt fails on an empty text and on digits too large for an int; both give 0.
    const int scale = leScale->text().toInt(&ok);
    o.AutoScaleValue = ok ? scale : 0;
    o.MaxQueueSize = udMaxQueueSize->value();
    o.Hotkey = ShortcutFromKeySequence(hkHotKey->keySequence());
    return o;
}

}  // namespace lagforge
