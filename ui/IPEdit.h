#pragma once
// Address boxes: one IPv4 or one IPv6 address typed by the user, used by the
// address editor, the MAC lookup and the filter editor.

// moc cannot read <compare> (used by the address types); it needs none of them.
#ifndef Q_MOC_RUN
#include "common/IPUtil.h"
#endif

#include <QFrame>
#include <QLineEdit>
#include <array>
#include <cstdint>

namespace lagforge {

// What the dialogs need of either box.
class TIPEdit {
public:
    virtual ~TIPEdit() = default;
    // No usable address entered.
    virtual bool IsEmpty() const = 0;
    // The address as a TIPAddr of the box's family. Writing another family is
    // an internal error (std::logic_error).
    virtual TIPAddr EditAddr() const = 0;
    virtual void SetEditAddr(const TIPAddr& addr) = 0;
    // Only a box that is shown (and enabled) takes the focus; dialogs ask
    // before focusing a control that may be on a hidden page or row.
    virtual bool CanFocus() const = 0;
    virtual void FocusBox() = 0;
    // The keyboard focus is in the box.
    virtual bool HasFocus() const = 0;
    virtual QWidget* Widget() = 0;
};

// Four fields of 0..255. Typing a third digit, '.' or a blank moves to the
// next field; Backspace in an empty field's start and the arrow keys at a
// field's ends move between fields; Tab goes through the fields. Pasting a
// dotted address (a.b.c.d) fills all four fields.
class TIPv4Edit final : public QFrame, public TIPEdit {
    Q_OBJECT
public:
    explicit TIPv4Edit(QWidget* parent = nullptr);

    // The first octet in the most significant byte; 0 for empty fields.
    std::uint32_t Addr() const;
    // 0 leaves the fields empty.
    void SetAddr(std::uint32_t value);
    void ClearAddr();

    // 0.0.0.0 counts as empty.
    bool IsEmpty() const override { return Addr() == 0; }
    TIPAddr EditAddr() const override;
    void SetEditAddr(const TIPAddr& addr) override;
    bool CanFocus() const override;
    void FocusBox() override;
    bool HasFocus() const override;
    QWidget* Widget() override { return this; }

    // The field widgets, left to right (tests type into them).
    QLineEdit* Field(int index) const { return FFields[static_cast<std::size_t>(index)]; }

    // Reads a.b.c.d with four decimal parts of 0..255 (blanks around it
    // ignored); the value with a in the most significant byte.
    static bool ParseDotted(const QString& text, std::uint32_t& value);

signals:
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FieldEdited(int index);
    void MoveTo(int index, bool atStart);
    bool PasteFromClipboard();

    std::array<QLineEdit*, 4> FFields{};
};

// A line of at most 39 characters, shown in lower case. Only hexadecimal
// digits and the colon may be typed (editing keys always pass); anything
// else beeps and is dropped. A paste, trimmed of blanks, replaces the whole
// text when it is a valid IPv6 address and beeps otherwise.
class TIPv6Edit final : public QLineEdit, public TIPEdit {
    Q_OBJECT
public:
    static constexpr int MaxChars = 39;

    explicit TIPv6Edit(QWidget* parent = nullptr);

    // The parse of the text; all zero when the text is not valid.
    TIn6_addr Addr() const;
    // The all-zero address leaves the line empty.
    void SetAddr(const TIn6_addr& addr);

    // Empty text, invalid text or the all-zero address.
    bool IsEmpty() const override;
    TIPAddr EditAddr() const override;
    void SetEditAddr(const TIPAddr& addr) override;
    bool CanFocus() const override;
    void FocusBox() override;
    bool HasFocus() const override { return hasFocus(); }
    QWidget* Widget() override { return this; }

    // The paste rule, also for the context menu and the middle button.
    void PasteText(const QString& text);

signals:
    void Changed();
    // The box refused a key or a paste (and beeped).
    void Refused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lagforge
