/*
 * Provides two address editors that read and write TIPAddr. TIPv4Edit is a frame of dotted digit
 * fields. The constructor builds the fields and installs the frame as their event filter, so
 * eventFilter and FieldEdited move the focus between fields the way a single box would. Addr and
 * SetAddr convert between the fields and a 32-bit number with the first field in the top byte.
 * TIPv6Edit is one line edit that lower-cases its text and lets in only hexadecimal digits and
 * colons, whether they are typed, pasted by key or menu, or pasted with the middle button.
 */
#include "ui/IPEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <stdexcept>

namespace lagforge {

namespace {

std::uint32_t ToWire(std::uint32_t number)
{
    return TIPAddr::FromOctets(static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
                               static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number))
        .V4Addr;
}

// A hexadecimal digit of either case, or the colon.
bool IsTypable(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':');
}

}  // namespace

// --- TIPv4Edit ---

TIPv4Edit::TIPv4Edit(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);

    // The width leaves room for four digits plus padding, so three digits never scroll. One
    // validator is shared by all fields and admits up to three digits.
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4;
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (std::size_t i = 0; i < FFields.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field%1").arg(i));
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(digits);
        field->setFixedWidth(fieldWidth);
        field->setContextMenuPolicy(Qt::NoContextMenu);
        // Key presses of each field go through eventFilter before the field sees them.
        field->installEventFilter(this);
        const int index = static_cast<int>(i);
        // textEdited comes only from the user, so FieldEdited's clamping and auto-advance do not
        // fire on SetAddr. Changed follows every change, programmatic ones included.
        connect(field, &QLineEdit::textEdited, this, [this, index] { FieldEdited(index); });
        connect(field, &QLineEdit::textChanged, this, &TIPv4Edit::Changed);
        layout->addWidget(field);
        FFields[i] = field;
    }
    setFocusProxy(FFields[0]);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::uint32_t TIPv4Edit::Addr() const
{
    std::uint32_t value = 0;
    // Empty fields count as 0 and each field is capped at 255: fields "10", "0", "" and "7" give
    // 0x0A000007.
    for (const QLineEdit* field : FFields)
        value = (value << 8) | static_cast<std::uint32_t>(std::min(field->text().toInt(), 255));
    return value;
}

void TIPv4Edit::SetAddr(std::uint32_t value)
{
    if (value == 0) {  // no address: empty fields to type into
        ClearAddr();
        return;
    }
    // Field i takes the byte shifted down by 24 - 8i bits, so field 0 takes the top byte.
    for (std::size_t i = 0; i < FFields.size(); ++i)
        FFields[i]->setText(QString::number((value >> (24 - 8 * i)) & 0xFF));
}

void TIPv4Edit::ClearAddr()
{
    for (QLineEdit* field : FFields)
        field->clear();
}

TIPAddr TIPv4Edit::EditAddr() const
{
    return TIPAddr::Create(ToWire(Addr()));
}

void TIPv4Edit::SetEditAddr(const TIPAddr& addr)
{
    // Any other version throws std::logic_error, and the fields stay as they were.
    if (addr.Ver != atIPv4)
        throw std::logic_error("TIPv4Edit: an IPv4 address is required");
    SetAddr(addr.V4Number());
}

bool TIPv4Edit::CanFocus() const
{
    return isVisible() && isEnabled();
}

void TIPv4Edit::FocusBox()
{
    FFields[0]->setFocus(Qt::OtherFocusReason);
    FFields[0]->selectAll();
}

bool TIPv4Edit::HasFocus() const
{
    for (const QLineEdit* field : FFields)
        if (field->hasFocus())
            return true;
    return false;
}

bool TIPv4Edit::ParseDotted(const QString& text, std::uint32_t& value)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    std::uint32_t result = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const int octet = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || part.size() > 3 || octet < 0 || octet > 255 || part.startsWith(QLatin1Char('+')))
            return false;
        result = (result << 8) | static_cast<std::uint32_t>(octet);
    }
    value = result;
    return true;
}

void TIPv4Edit::FieldEdited(int index)
{
    QLineEdit* field = Field(index);
    // Typing "300" is clamped to "255" at once.
    if (field->text().toInt() > 255)
        field->setText(QStringLiteral("255"));
    // A full field with the cursor at its end moves on to the next field, selected so the next
    // digits replace it; the last field (index 3) stays.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && index < 3)
        MoveTo(index + 1, true);
}

void TIPv4Edit::MoveTo(int index, bool atStart)
{
    QLineEdit* field = Field(index);
    field->setFocus(Qt::OtherFocusReason);
    // Selecting all lets typing replace the field; otherwise the cursor goes to the field's end.
    if (atStart)
        field->selectAll();
    else
        field->setCursorPosition(static_cast<int>(field->text().size()));
}

bool TIPv4Edit::PasteFromClipboard()
{
    // A text with a dot is meant as a whole address: taken when it is one,
    // refused otherwise. Anything else goes to the field (digits only).
    const QString text = QApplication::clipboard()->text();
    // Returning false lets the field paste normally, through its digit validator.
    if (!text.contains(QLatin1Char('.')))
        return false;
    std::uint32_t value = 0;
    if (ParseDotted(text, value)) {
        SetAddr(value);
        MoveTo(3, false);
    } else {
        QApplication::beep();
    }
    return true;
}

bool TIPv4Edit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    int index = -1;
    for (std::size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i] == watched)
            index = static_cast<int>(i);
    if (index < 0)
        return QFrame::eventFilter(watched, event);

    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = Field(index);
    if (key->matches(QKeySequence::Paste))
        return PasteFromClipboard();  // anything else goes through the digit validator
    // With a selection neither edge counts, so the keys below then act inside the field.
    const bool atStart = field->cursorPosition() == 0 && !field->hasSelectedText();
    const bool atEnd = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
    case Qt::Key_Comma:
        // Separators jump to the next field only from a non-empty field. They are always consumed,
        // in the last field too, so they never reach the field.
        if (index < 3 && !field->text().isEmpty())
            MoveTo(index + 1, true);
        return true;
    case Qt::Key_Backspace:
        // At the start of a field, Backspace goes to the end of the previous field without
        // deleting anything.
        if (atStart && index > 0) {
            MoveTo(index - 1, false);
            return true;
        }
        break;
    case Qt::Key_Left:
        if (atStart && index > 0) {
            MoveTo(index - 1, false);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (atEnd && index < 3) {
            MoveTo(index + 1, false);
            // MoveTo leaves the cursor at the end, so it is put back at the start of the next
            // field.
            Field(index + 1)->setCursorPosition(0);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

// --- TIPv6Edit ---

TIPv6Edit::TIPv6Edit(QWidget* parent) : QLineEdit(parent)
{
    // Drops are refused, so dragged text cannot get past the typing and paste rules.
    setMaxLength(MaxChars);
    setAcceptDrops(false);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString lower = text.toLower();
        // Mixed-case text is replaced by its lower-case form. Only the second textChanged, fired
        // by that replacement, emits Changed, so Changed comes once per final text.
        if (lower != text) {
            const int cursor = cursorPosition();
            setText(lower);  // emits textChanged again, with the lower-case text
            setCursorPosition(cursor);
            return;
        }
        emit Changed();
    });
}

TIn6_addr TIPv6Edit::Addr() const
{
    TIn6_addr addr{};
    // Text that does not parse gives the value-initialized address, which SetAddr shows as an
    // empty box.
    if (!StrToIn6Addr(text().toStdString(), addr))
        addr = TIn6_addr{};
    return addr;
}

void TIPv6Edit::SetAddr(const TIn6_addr& addr)
{
    if (addr == TIn6_addr{}) {  // no address: an empty line to type into
        clear();
        return;
    }
    setText(QString::fromStdString(In6AddrToStr(addr)));
}

bool TIPv6Edit::IsEmpty() const
{
    TIn6_addr addr{};
    // Empty text, unparsable text and text that parses to the value-initialized address all count
    // as empty.
    return text().isEmpty() || !StrToIn6Addr(text().toStdString(), addr) || addr == TIn6_addr{};
}

TIPAddr TIPv6Edit::EditAddr() const
{
    return TIPAddr::Create(Addr());
}

void TIPv6Edit::SetEditAddr(const TIPAddr& addr)
{
    if (addr.Ver != atIPv6)
        throw std::logic_error("TIPv6Edit: an IPv6 address is required");
    SetAddr(addr.V6Addr);
}

bool TIPv6Edit::CanFocus() const
{
    return isVisible() && isEnabled();
}

void TIPv6Edit::FocusBox()
{
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void TIPv6Edit::PasteText(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Only what could be typed: the parser would also skip blanks and
    // control characters inside the text, which the box never holds.
    const bool typable = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return IsTypable(c); });
    TIn6_addr addr{};
    // The pasted text replaces the whole box rather than being inserted. It must be typable, fit
    // MaxChars and parse as an address; otherwise the box is left unchanged.
    if (typable && trimmed.size() <= MaxChars && StrToIn6Addr(trimmed.toStdString(), addr)) {
        setText(trimmed);
        return;
    }
    QApplication::beep();
    emit Refused();
}

void TIPv6Edit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        // In a read-only box paste does nothing, but the key is still consumed.
        if (!isReadOnly())
            PasteText(QApplication::clipboard()->text());
        return;
    }
    const QString typed = event->text();
    // Keys without a character, or with a control character (Backspace,
    // Enter, Ctrl+letter, Delete), are editing keys.
    if (typed.isEmpty() || typed.front() < QLatin1Char(' ') || typed.front() == QChar(0x7F)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    for (const QChar c : typed) {
        // A single character that is not typable refuses the whole input, and nothing of it is
        // inserted.
        if (!IsTypable(c)) {
            QApplication::beep();
            emit Refused();
            event->accept();
            return;
        }
    }
    insert(typed.toLower());
    event->accept();
}

void TIPv6Edit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            // Every connection of the menu's paste action is dropped and replaced, so pasting from
            // the menu follows the same rule as Ctrl+V.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { PasteText(QApplication::clipboard()->text()); });
        }
    }
    // popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TIPv6Edit::mouseReleaseEvent(QMouseEvent* event)
{
    // The selection paste of the middle button follows the paste rule too.
    if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly())
            PasteText(QApplication::clipboard()->text(QClipboard::Selection));
        // Accepted even in a read-only box, so QLineEdit never pastes the selection itself.
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

}  // namespace lagforge
