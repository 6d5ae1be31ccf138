#pragma once
// The address editor: one IPv4 or IPv6 address, refused with "Incorrect
// address" when the box holds no usable address.
//
// Use: TIPAddr addr = ...; if (TfmIPEditor::Execute(addr, parent)) use addr.

// moc cannot read <compare> (used by the address types); it needs none of them.
#ifndef Q_MOC_RUN
#include "common/IPUtil.h"
#endif

#include <QDialog>
#include <memory>

namespace Ui {
class TfmIPEditor;
}

namespace lagforge {

class TIPEdit;

class TfmIPEditor : public QDialog {
    Q_OBJECT
public:
    explicit TfmIPEditor(QWidget* parent = nullptr);
    ~TfmIPEditor() override;

    // Shows the editor for the address's family, starting with the address;
    // true on OK, with addr replaced by the box's address; false on Cancel,
    // addr unchanged.
    static bool Execute(TIPAddr& addr, QWidget* parent);

    // Makes a box of the address's family (replacing any previous one) and
    // sets the caption "Add an IPv4 address" or "Add an IPv6 address".
    void SetAddr(const TIPAddr& addr);
    TIPAddr Addr() const;
    TIPEdit* Box() const noexcept { return FBox; }
    Ui::TfmIPEditor& Form() const noexcept { return *FUi; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fmModalCtrlOKButtonClick();

    std::unique_ptr<Ui::TfmIPEditor> FUi;
    QString FCaption;  // the designed caption, with %d for the family
    TIPEdit* FBox = nullptr;
};

}  // namespace lagforge
