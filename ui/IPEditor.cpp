/*
 * Shows a dialog for one IPv4 or IPv6 address, with the address box made at run time for the
 * address's family. Execute creates the dialog and calls SetAddr, which replaces any earlier box
 * and fills the new one; the OK handler accepts only while the box holds a usable address. The
 * dialog reaches the box only through the TIPEdit interface, so the same code serves both
 * families. SetAddr must run before the dialog is shown; without it, OK always shows the error and
 * Addr returns a default TIPAddr.
 */
#include "ui/IPEditor.h"

#include "ui/IPEdit.h"
#include "ui/MessageBoxes.h"
#include "ui_IPEditor.h"

#include <QPushButton>

namespace lagforge {

TfmIPEditor::TfmIPEditor(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TfmIPEditor>())
{
    FUi->setupUi(this);
    // The designed title is kept before SetAddr rewrites it, so each later call replaces %d in the
    // original caption and not in one already filled in.
    FCaption = windowTitle();
    FUi->mcOKCancel->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    FUi->mcOKCancel->button(QDialogButtonBox::Ok)->setDefault(true);
    FUi->mcOKCancel->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(FUi->mcOKCancel, &QDialogButtonBox::accepted, this, &TfmIPEditor::fmModalCtrlOKButtonClick);
    connect(FUi->mcOKCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TfmIPEditor::~TfmIPEditor() = default;

bool TfmIPEditor::Execute(TIPAddr& addr, QWidget* parent)
{
    TfmIPEditor editor(parent);
    editor.SetAddr(addr);
    if (editor.exec() != QDialog::Accepted)
        return false;
    addr = editor.Addr();
    return true;
}

void TfmIPEditor::SetAddr(const TIPAddr& addr)
{
    if (FBox) {
        // The box object is its own widget (Widget returns this), so deleting the widget deletes
        // the whole box and takes it out of the layout; FBox must then be cleared.
        delete FBox->Widget();
        FBox = nullptr;
    }
    const bool v6 = addr.Ver == atIPv6;
    setWindowTitle(QString(FCaption).replace(QStringLiteral("%d"), v6 ? QStringLiteral("6") : QStringLiteral("4")));
    if (v6) {
        auto* box = new TIPv6Edit(this);
        // Wide enough for the longest text, eight groups of four characters and seven colons (39,
        // the box's MaxChars), plus 12 pixels for the frame.
        box->setMinimumWidth(
            box->fontMetrics().horizontalAdvance(QStringLiteral("dddd:dddd:dddd:dddd:dddd:dddd:dddd:dddd")) + 12);
        FBox = box;
    } else {
        FBox = new TIPv4Edit(this);
    }
    FBox->Widget()->setObjectName(QStringLiteral("edAddr"));
    // Room for the caption, whatever the box's width.
    FUi->layBox->addWidget(FBox->Widget(), 0, Qt::AlignHCenter);
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 120);
    resize(minimumSizeHint());
    // The address is set only after the box is in the layout and the dialog has been resized, so
    // its value does not change any of the sizes computed above.
    FBox->SetEditAddr(addr);
}

TIPAddr TfmIPEditor::Addr() const
{
    return FBox ? FBox->EditAddr() : TIPAddr();
}

void TfmIPEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FBox)
        FBox->FocusBox();
}

void TfmIPEditor::fmModalCtrlOKButtonClick()
{
    // A missing box is refused in the same way as an empty one, so OK cannot accept a dialog whose
    // address was never set.
    if (!FBox || FBox->IsEmpty()) {
        ShowErrorBox(QStringLiteral("Incorrect address"), this);
        if (FBox)
            FBox->FocusBox();
        return;
    }
    accept();
}

}  // namespace lagforge
