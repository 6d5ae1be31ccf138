/*
 * Edits the engine's traffic filter in a three-tab dialog: General (scope, protocol, VLAN id),
 * then a Source and a Destination page that BuildSide fills into the members Src and Dst. The
 * chosen protocol drives ApplyEnablingRule (which groups are usable) and ApplyVisibilityRule
 * (which address controls show), and each side's port radio drives ApplyPortPage. The filter is
 * read into the controls on the first show, under the settings lock. OK runs FindFilterError,
 * which stops at the first problem, and only a clean check lets StoreFilter write every field back
 * under the same lock.
 */
#include "ui/FilterEditor.h"

#include "engine/Engine.h"
#include "ui/IPEdit.h"
#include "ui/MacLookup.h"
#include "ui/MessageBoxes.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace lagforge {

namespace {

// Pages of a side's port notebook, in the order they are added.
enum TPortPage { ppSingle = 0, ppRange = 1, ppList = 2, ppEmpty = 3 };

// The funnel beside the explanation on "General", drawn at the screen's
// pixel density so that it stays sharp when scaled.
QPixmap FunnelPicture(qreal ratio)
{
    // The picture is 48 logical pixels square: the backing pixmap is scaled by the ratio and
    // tagged with it, so at ratio 2 it holds 96x96 device pixels.
    const int size = 48;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The funnel outline is a wide top edge narrowing to a spout, drawn in the 48-unit logical
    // space.
    QPainterPath funnel;
    funnel.moveTo(4, 8);
    funnel.lineTo(44, 8);
    funnel.lineTo(28, 26);
    funnel.lineTo(28, 42);
    funnel.lineTo(20, 46);
    funnel.lineTo(20, 26);
    funnel.closeSubpath();
    QLinearGradient fill(0, 8, 0, 46);
    fill.setColorAt(0, QColor(0x7F, 0xB2, 0xE5));
    fill.setColorAt(1, QColor(0x2A, 0x62, 0xA8));
    painter.setPen(QPen(QColor(0x1C, 0x3F, 0x6E), 1.5));
    painter.setBrush(fill);
    painter.drawPath(funnel);
    // The pale ellipse is drawn last, over the top edge, as the funnel's opening.
    painter.setBrush(QColor(0xD6, 0xE8, 0xFA));
    painter.drawEllipse(QRectF(4, 4, 40, 8));
    return pixmap;
}

QString SideWord(bool source)
{
    return source ? QStringLiteral("source") : QStringLiteral("destination");
}

bool IsIPProtocol(TFilterProtocol p)
{
    return IsIPv4Protocol(p) || IsIPv6Protocol(p);
}

}  // namespace

// The dialog keeps references to the filter, the group list and the lock, so all three must
// outlive it; the filter is not read until the first show.
TfmEditFilter::TfmEditFilter(TTrafficFilter& filter, const TGroupList& groups, std::recursive_mutex& settingsLock,
                             QWidget* parent)
    : QDialog(parent), FFilter(filter), FGroups(groups), FSettingsLock(settingsLock)
{
    setObjectName(QStringLiteral("fmEditFilter"));
    setWindowTitle(QStringLiteral("Filter Settings"));

    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    layout->addWidget(Pages);
    BuildGeneralPage();
    BuildSide(Src, true);
    BuildSide(Dst, false);

    mcOKCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mcOKCancel->setObjectName(QStringLiteral("mcOKCancel"));
    btOK = mcOKCancel->button(QDialogButtonBox::Ok);
    btOK->setText(QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = mcOKCancel->button(QDialogButtonBox::Cancel);
    btCancel->setText(QStringLiteral("Cancel"));
    // OK goes through OKClicked, which checks and stores before accepting; Cancel rejects without
    // touching the filter.
    connect(mcOKCancel, &QDialogButtonBox::accepted, this, &TfmEditFilter::OKClicked);
    connect(mcOKCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(mcOKCancel);

    // FormCreate's last step: the rules once, on the designed state.
    ApplyVisibilityRule(Src);
    ApplyVisibilityRule(Dst);
    ApplyPortPage(Src);
    ApplyPortPage(Dst);
    ApplyEnablingRule();
    // Fixes the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TfmEditFilter::Execute(TEmulationEngine& engine, QWidget* parent)
{
    // Returns true only when OK passed the checks, that is, after the engine's filter has been
    // stored.
    TfmEditFilter dialog(engine.Filter, engine.Groups, engine.SettingsLock, parent);
    return dialog.exec() == QDialog::Accepted;
}

void TfmEditFilter::BuildGeneralPage()
{
    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    Pages->addTab(tsGeneral, QStringLiteral("General"));
    auto* layout = new QVBoxLayout(tsGeneral);

    auto* intro = new QHBoxLayout;
    auto* picture = new QLabel(tsGeneral);
    picture->setObjectName(QStringLiteral("imgFilter"));
    picture->setPixmap(FunnelPicture(devicePixelRatioF()));
    picture->setAlignment(Qt::AlignTop);
    intro->addWidget(picture);
    lbFilter = new QLabel(
        QStringLiteral("Filter allows you to limit simulation to specific protocols, networks or addresses."),
        tsGeneral);
    lbFilter->setObjectName(QStringLiteral("lbFilter"));
    lbFilter->setWordWrap(true);
    intro->addWidget(lbFilter, 1);
    layout->addLayout(intro);

    rgFilterScope = new QGroupBox(QStringLiteral("Apply simulation to"), tsGeneral);
    rgFilterScope->setObjectName(QStringLiteral("rgFilterScope"));
    auto* scopeLayout = new QVBoxLayout(rgFilterScope);
    ScopeButtons = new QButtonGroup(this);
    // Each radio's id is its scope index, which StoreFilter reads back as the scope.
    for (int i = 0; i < FilterScopeCount; ++i) {
        rbScope[i] = new QRadioButton(QString::fromLatin1(FilterScopeCaptions[i]), rgFilterScope);
        ScopeButtons->addButton(rbScope[i], i);
        scopeLayout->addWidget(rbScope[i]);
    }
    rbScope[fsEverything]->setChecked(true);
    layout->addWidget(rgFilterScope);

    gbProtocol = new QGroupBox(tsGeneral);
    gbProtocol->setObjectName(QStringLiteral("gbProtocol"));
    auto* protocolLayout = new QHBoxLayout(gbProtocol);
    cmbProtocol = new QComboBox(gbProtocol);
    cmbProtocol->setObjectName(QStringLiteral("cmbProtocol"));
    cmbProtocol->setMaxVisibleItems(20);
    // Combo positions are list positions, not protocol values. ProtocolAtListPosition maps one
    // way, here and in SelectedProtocol; FilterProtocols[...].ListPosition maps the other way, in
    // LoadFilter.
    for (int position = 0; position < FilterProtocolCount; ++position)
        cmbProtocol->addItem(QString::fromLatin1(FilterProtocols[ProtocolAtListPosition(position)].Caption));
    cmbProtocol->setCurrentIndex(0);
    protocolLayout->addWidget(cmbProtocol, 1);
    protocolLayout->addSpacing(16);
    auto* vidLabel = new QLabel(QStringLiteral("VLAN ID"), gbProtocol);
    protocolLayout->addWidget(vidLabel);
    udVID = new QSpinBox(gbProtocol);
    udVID->setObjectName(QStringLiteral("udVID"));
    // The range 0 to 4095 matches LoadFilter's clamp; without group separators, 4095 is not shown
    // as "4,095".
    udVID->setRange(0, 4095);
    udVID->setGroupSeparatorShown(false);
    udVID->setValue(0);
    vidLabel->setBuddy(udVID);
    protocolLayout->addWidget(udVID);
    layout->addWidget(gbProtocol);
    layout->addStretch(1);

    // A protocol change can switch the address family or remove ports and addresses, so the rules
    // are run again for both sides.
    connect(cmbProtocol, &QComboBox::currentIndexChanged, this, [this] {
        ApplyEnablingRule();
        ApplyVisibilityRule(Src);
        ApplyVisibilityRule(Dst);
    });
}

void TfmEditFilter::BuildSide(TSide& side, bool source)
{
    const QString prefix = source ? QStringLiteral("Src") : QStringLiteral("Dst");
    // For example, type "rb", side "Src" and rest "LocalHost" give "rbSrcLocalHost".
    auto name = [&](const char* type, const char* rest) {
        return QString::fromLatin1(type) + prefix + QString::fromLatin1(rest);
    };

    side.Page = new QWidget;
    side.Page->setObjectName(name("ts", ""));
    Pages->addTab(side.Page, source ? QStringLiteral("Source") : QStringLiteral("Destination"));
    auto* layout = new QVBoxLayout(side.Page);

    // --- address ---
    side.gbAddr =
        new QGroupBox(source ? QStringLiteral("Source address") : QStringLiteral("Destination address"), side.Page);
    side.gbAddr->setObjectName(name("gb", "Addr"));
    auto* grid = new QGridLayout(side.gbAddr);
    grid->setColumnStretch(3, 1);
    side.AddrButtons = new QButtonGroup(this);
    // Rows in the designed order; each button keeps its TAddrKind as id.
    const TAddrKind rows[AddrKindCount] = {akLocalHost, akMac, akSingle, akRange, akAny, akGroup};
    // Indexed by the kind, not by the row, like rbAddr and the button ids.
    const char* buttonNames[AddrKindCount] = {"LocalHost", "IpAddr", "IpRange", "IpAny", "MacAddr", "Group"};
    for (int row = 0; row < AddrKindCount; ++row) {
        const TAddrKind kind = rows[row];
        auto* button = new QRadioButton(QString::fromLatin1(AddrKindCaptions[kind]), side.gbAddr);
        button->setObjectName(name("rb", buttonNames[kind]));
        // The id is the kind, so checkedId() yields a TAddrKind wherever the rules read it.
        side.AddrButtons->addButton(button, kind);
        side.rbAddr[kind] = button;
        grid->addWidget(button, row, 0);
    }
    side.rbAddr[akLocalHost]->setChecked(true);

    // The made controls: one cell per row, tall enough for an edit even
    // while its boxes are hidden, so the rows never jump.
    const int editHeight = QLineEdit().sizeHint().height();
    // As wide as the widest box, whatever is shown.
    const int v6Width = fontMetrics().horizontalAdvance(QStringLiteral("dddd:dddd:dddd:dddd:dddd:dddd:dddd:dddd")) + 12;
    // Adds a container in column 2 of the given row. The rows follow the order of `rows` above, so
    // row 1 is the MAC row, rows 2 and 3 the single and range rows, and row 5 the group row.
    auto cell = [&](int row) {
        auto* widget = new QWidget(side.gbAddr);
        widget->setMinimumSize(v6Width, editHeight);
        auto* cellLayout = new QHBoxLayout(widget);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(2);
        grid->addWidget(widget, row, 2);
        return cellLayout;
    };

    side.edMac = new QLineEdit(side.gbAddr);
    side.edMac->setObjectName(name("ed", "Mac"));
    side.edMac->setMaxLength(12);
    side.edMac->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDDDDDD")) + 14);
    side.btMacLookup = new QPushButton(QStringLiteral("..."), side.gbAddr);
    side.btMacLookup->setObjectName(name("bt", "MacLookup"));
    side.btMacLookup->setProperty("tag", source ? 0 : 1);
    // One pixel smaller than an edit in each direction, so the button sits beside the MAC edit.
    side.btMacLookup->setFixedSize(editHeight - 1, editHeight - 1);
    side.btMacLookup->setToolTip(QStringLiteral("MAC Address Lookup"));
    auto* macCell = cell(1);
    macCell->addWidget(side.edMac);
    macCell->addWidget(side.btMacLookup);
    macCell->addStretch(1);

    // Row 2 holds box 0 of each family and row 3 holds box 1. A single address uses box 0 alone; a
    // range uses both, with From and To beside them. Both families share a cell, and
    // ApplyVisibilityRule shows at most one.
    for (int box = 0; box < 2; ++box) {
        auto* boxCell = cell(2 + box);
        side.IPv4Box[box] = new TIPv4Edit(side.gbAddr);
        side.IPv4Box[box]->setObjectName(name("ip", box == 0 ? "V4Addr1" : "V4Addr2"));
        side.IPv6Box[box] = new TIPv6Edit(side.gbAddr);
        side.IPv6Box[box]->setObjectName(name("ip", box == 0 ? "V6Addr1" : "V6Addr2"));
        side.IPv6Box[box]->setFixedWidth(v6Width);
        boxCell->addWidget(side.IPv4Box[box]);
        boxCell->addWidget(side.IPv6Box[box]);
        boxCell->addStretch(1);
    }
    side.lbFrom = new QLabel(QStringLiteral("From"), side.gbAddr);
    side.lbTo = new QLabel(QStringLiteral("To"), side.gbAddr);
    grid->addWidget(side.lbFrom, 2, 1, Qt::AlignRight);
    grid->addWidget(side.lbTo, 3, 1, Qt::AlignRight);
    // Column 1 is reserved as wide as the wider label, so hiding the labels never shifts column 2.
    grid->setColumnMinimumWidth(1, std::max(side.lbFrom->sizeHint().width(), side.lbTo->sizeHint().width()));
    grid->setColumnMinimumWidth(2, v6Width);

    side.cmbGroup = new QComboBox(side.gbAddr);
    side.cmbGroup->setObjectName(name("cmb", "Group"));
    side.cmbGroup->setMaxVisibleItems(20);
    side.cmbGroup->setMinimumWidth(side.IPv4Box[0]->sizeHint().width());
    side.cmbGroup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* groupCell = cell(5);
    groupCell->addWidget(side.cmbGroup);
    groupCell->addStretch(1);
    layout->addWidget(side.gbAddr);

    // --- port ---
    side.gbPort = new QGroupBox(source ? QStringLiteral("Source port") : QStringLiteral("Destination port"), side.Page);
    side.gbPort->setObjectName(name("gb", "Port"));
    auto* portLayout = new QHBoxLayout(side.gbPort);
    auto* portButtons = new QVBoxLayout;
    side.PortButtons = new QButtonGroup(this);
    const char* portNames[PortKindCount] = {"PortAny", "PortSingle", "PortRange", "PortList"};
    // Each radio's id is its TPortKind value, and portNames follows that order.
    for (int kind = 0; kind < PortKindCount; ++kind) {
        auto* button = new QRadioButton(QString::fromLatin1(PortKindCaptions[kind]), side.gbPort);
        button->setObjectName(name("rb", portNames[kind]));
        side.PortButtons->addButton(button, kind);
        side.rbPort[kind] = button;
        portButtons->addWidget(button);
    }
    portButtons->addStretch(1);
    side.rbPort[pkAny]->setChecked(true);
    portLayout->addLayout(portButtons);

    // Pages must be added in TPortPage order, since ApplyPortPage selects them by those indices.
    side.nbPort = new QStackedWidget(side.gbPort);
    side.nbPort->setObjectName(name("nb", "Port"));
    const int portWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12;

    auto* single = new QWidget;
    single->setObjectName(QStringLiteral("SINGLE"));
    auto* singleLayout = new QVBoxLayout(single);
    singleLayout->setContentsMargins(0, 0, 0, 0);
    side.edPortSingle = new QLineEdit(single);
    side.edPortSingle->setObjectName(name("ed", "PortSingle"));
    side.edPortSingle->setFixedWidth(portWidth);
    singleLayout->addWidget(side.edPortSingle);
    singleLayout->addStretch(1);
    side.nbPort->addWidget(single);

    auto* range = new QWidget;
    range->setObjectName(QStringLiteral("RANGE"));
    auto* rangeLayout = new QGridLayout(range);
    rangeLayout->setContentsMargins(0, 0, 0, 0);
    side.lePortFrom = new QLineEdit(range);
    side.lePortFrom->setObjectName(name("le", "PortFrom"));
    side.lePortFrom->setFixedWidth(portWidth);
    side.lePortTo = new QLineEdit(range);
    side.lePortTo->setObjectName(name("le", "PortTo"));
    side.lePortTo->setFixedWidth(portWidth);
    auto* fromLabel = new QLabel(QStringLiteral("From"), range);
    fromLabel->setBuddy(side.lePortFrom);
    auto* toLabel = new QLabel(QStringLiteral("To"), range);
    toLabel->setBuddy(side.lePortTo);
    rangeLayout->addWidget(fromLabel, 0, 0);
    rangeLayout->addWidget(side.lePortFrom, 0, 1);
    rangeLayout->addWidget(toLabel, 1, 0);
    rangeLayout->addWidget(side.lePortTo, 1, 1);
    rangeLayout->setColumnStretch(2, 1);
    rangeLayout->setRowStretch(2, 1);
    side.nbPort->addWidget(range);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("LIST"));
    auto* listLayout = new QHBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    side.lbPortList = new QListWidget(list);
    side.lbPortList->setObjectName(name("lb", "PortList"));
    side.lbPortList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    side.lbPortList->setFixedWidth(portWidth + 24);
    // Four edit heights tall.
    side.lbPortList->setFixedHeight(editHeight * 4);
    listLayout->addWidget(side.lbPortList);
    auto* listButtons = new QVBoxLayout;
    side.btAddPort = new QPushButton(QStringLiteral("Add"), list);
    side.btAddPort->setObjectName(name("bt", "AddPort"));
    side.btDelPort = new QPushButton(QStringLiteral("Remove"), list);
    side.btDelPort->setObjectName(name("bt", "DelPort"));
    // Not auto-default, here and for the MAC lookup button, so focusing them does not make them
    // the default button and Enter still means OK.
    side.btAddPort->setAutoDefault(false);
    side.btDelPort->setAutoDefault(false);
    listButtons->addWidget(side.btAddPort);
    listButtons->addWidget(side.btDelPort);
    listButtons->addStretch(1);
    listLayout->addLayout(listButtons);
    listLayout->addStretch(1);
    side.nbPort->addWidget(list);

    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("EMPTY"));
    side.nbPort->addWidget(empty);
    portLayout->addSpacing(12);
    portLayout->addWidget(side.nbPort, 1);
    layout->addWidget(side.gbPort);
    layout->addStretch(1);

    side.btMacLookup->setAutoDefault(false);
    // idToggled fires for the button turned off and for the one turned on; acting only on the
    // latter runs the rule once. The lambdas hold `side` by reference, and it is a member of this
    // dialog.
    connect(side.AddrButtons, &QButtonGroup::idToggled, this, [this, &side](int, bool checked) {
        if (checked)
            ApplyVisibilityRule(side);
    });
    connect(side.PortButtons, &QButtonGroup::idToggled, this, [this, &side](int, bool checked) {
        if (checked)
            ApplyPortPage(side);
    });
    connect(side.btAddPort, &QPushButton::clicked, this, [this, &side] { AddPort(side); });
    connect(side.btDelPort, &QPushButton::clicked, this, [this, &side] { DelPorts(side); });
    connect(side.btMacLookup, &QPushButton::clicked, this, [this, &side] { LookupMac(side); });
}

TFilterProtocol TfmEditFilter::SelectedProtocol() const
{
    // The combo's position is translated back to a protocol value.
    return ProtocolAtListPosition(cmbProtocol->currentIndex());
}

void TfmEditFilter::ApplyEnablingRule()
{
    const TFilterProtocol protocol = SelectedProtocol();
    for (TSide* side : {&Src, &Dst}) {
        // Address controls apply only under an IP protocol, and port controls only under a
        // protocol with ports.
        side->gbAddr->setEnabled(IsIPProtocol(protocol));
        side->gbPort->setEnabled(IsPortProtocol(protocol));
    }
}

void TfmEditFilter::ApplyVisibilityRule(TSide& side)
{
    const TFilterProtocol protocol = SelectedProtocol();
    // Every control in this list is hidden first, then the checked kind's controls are shown;
    // LocalHost and Any show none.
    QWidget* made[] = {side.lbFrom,     side.lbTo,       side.edMac,      side.btMacLookup, side.IPv4Box[0],
                       side.IPv4Box[1], side.IPv6Box[0], side.IPv6Box[1], side.cmbGroup};
    for (QWidget* widget : made)
        widget->hide();
    switch (side.AddrButtons->checkedId()) {
    case akMac:
        side.edMac->show();
        side.btMacLookup->show();
        break;
    case akSingle:
        // Shows box 0 of the protocol's family; under a non-IP protocol nothing shows.
        if (IsIPv4Protocol(protocol))
            side.IPv4Box[0]->show();
        else if (IsIPv6Protocol(protocol))
            side.IPv6Box[0]->show();
        break;
    case akRange:
        // The labels go with the boxes: a protocol without addresses has
        // neither (and the whole group is disabled then).
        if (IsIPv4Protocol(protocol)) {
            side.IPv4Box[0]->show();
            side.IPv4Box[1]->show();
        } else if (IsIPv6Protocol(protocol)) {
            side.IPv6Box[0]->show();
            side.IPv6Box[1]->show();
        }
        side.lbFrom->setVisible(IsIPProtocol(protocol));
        side.lbTo->setVisible(IsIPProtocol(protocol));
        break;
    case akGroup:
        side.cmbGroup->show();
        break;
    default:
        break;
    }
}

void TfmEditFilter::ApplyPortPage(TSide& side)
{
    // Switching the kind also moves focus into the first edit, but only when the edit can take it.
    // In the constructor the dialog is not shown yet, so nothing gets focus.
    switch (side.PortButtons->checkedId()) {
    case pkSingle:
        side.nbPort->setCurrentIndex(ppSingle);
        if (side.edPortSingle->isVisible() && side.edPortSingle->isEnabled())
            side.edPortSingle->setFocus(Qt::OtherFocusReason);
        break;
    case pkRange:
        side.nbPort->setCurrentIndex(ppRange);
        if (side.lePortFrom->isVisible() && side.lePortFrom->isEnabled())
            side.lePortFrom->setFocus(Qt::OtherFocusReason);
        break;
    case pkList:
        side.nbPort->setCurrentIndex(ppList);
        break;
    default:
        // pkAny and any other id show the empty page.
        side.nbPort->setCurrentIndex(ppEmpty);
        break;
    }
}

bool TfmEditFilter::IsPortNumber(const QString& text, int* value)
{
    bool ok = false;
    // Parsed in base 10 after trimming: " 80 " gives 80, while "-1", "65536" and "8a" fail. The
    // value is written only on success.
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < 0 || number > 65535)
        return false;
    if (value)
        *value = number;
    return true;
}

void TfmEditFilter::AddPort(TSide& side)
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Add port"), QStringLiteral("Enter a port number"),
                                               QLineEdit::Normal, QString(), &ok);
    // A cancelled or invalid entry adds nothing. A valid one is stored as typed, spaces included,
    // and duplicates are allowed.
    if (ok && IsPortNumber(text))
        side.lbPortList->addItem(text);
}

void TfmEditFilter::DelPorts(TSide& side)
{
    // Deleting the items also removes them from the list.
    qDeleteAll(side.lbPortList->selectedItems());
}

void TfmEditFilter::LookupMac(TSide& side)
{
    TfmMacLookup lookup(this, MacResolver);
    // On acceptance, the chosen address replaces the side's MAC text.
    if (lookup.exec() == QDialog::Accepted)
        side.edMac->setText(QString::fromStdString(HWAddrToStr(lookup.HWAddr())));
}

void TfmEditFilter::showEvent(QShowEvent* event)
{
    // Loads only on the first show, so a later show keeps the user's edits rather than reloading.
    if (!FLoaded) {
        FLoaded = true;
        LoadFilter();
    }
    QDialog::showEvent(event);
}

// Values the controls cannot show (possible only from an edited profile)
// are shown as the choice the matcher treats them like: an unknown scope
// as "Everything", an unknown address or port kind as "Any"; an unknown
// protocol as "Any". A VLAN id above 4095 shows as 4095, a group position
// that names no group as no selection, and a port rule without its ports
// leaves the missing fields empty, so that OK asks for them.
void TfmEditFilter::LoadFilter()
{
    // The lock is held through the whole load, group names included.
    std::lock_guard lock(FSettingsLock);
    const TTrafficFilter& filter = FFilter;
    rbScope[filter.Scope < FilterScopeCount ? filter.Scope : fsEverything]->setChecked(true);
    const int position = filter.Protocol < FilterProtocolCount ? FilterProtocols[filter.Protocol].ListPosition : 0;
    // A changed index emits currentIndexChanged, which already runs both rules. The explicit calls
    // below cover an unchanged index.
    cmbProtocol->setCurrentIndex(position);
    udVID->setValue(std::min<int>(filter.VlanId, 4095));

    ApplyEnablingRule();
    for (TSide* side : {&Src, &Dst}) {
        // The group lists are refilled on each load, so a combo index equals the group's position,
        // which LoadSide and StoreSide use as GroupId.
        side->cmbGroup->clear();
        for (int i = 0; i < FGroups.Count(); ++i)
            side->cmbGroup->addItem(QString::fromStdString(FGroups.Name(i)));
    }
    LoadSide(Src, filter.Source);
    LoadSide(Dst, filter.Destination);
}

void TfmEditFilter::LoadSide(TSide& side, const TEndpointSpec& spec)
{
    side.rbAddr[spec.AddrKind < AddrKindCount ? spec.AddrKind : akAny]->setChecked(true);
    for (int box = 0; box < 2; ++box) {
        // Both families are cleared, then each address goes only to the box of its own version, so
        // an IPv6 address never lands in an IPv4 box.
        side.IPv4Box[box]->ClearAddr();
        side.IPv6Box[box]->clear();
        const TIPAddr& addr = box == 0 ? spec.Addr1 : spec.Addr2;
        if (addr.Ver == atIPv6)
            side.IPv6Box[box]->SetEditAddr(addr);
        else
            side.IPv4Box[box]->SetEditAddr(addr);
    }
    side.edMac->setText(QString::fromStdString(HWAddrToStr(spec.HWAddr)));
    // A position outside the refilled list, negative included, selects nothing, so OK asks for a
    // group when the kind is Group.
    side.cmbGroup->setCurrentIndex(spec.GroupId >= 0 && spec.GroupId < side.cmbGroup->count() ? spec.GroupId : -1);
    // Runs after the radio and fields are set. The radio's toggle already ran it when the kind
    // changed; this call covers an unchanged kind.
    ApplyVisibilityRule(side);

    side.edPortSingle->clear();
    side.lePortFrom->clear();
    side.lePortTo->clear();
    side.lbPortList->clear();
    // A missing port shows as empty text. A range with one stored port fills From and leaves To
    // empty, so OK's check stops at To.
    auto port = [&](std::size_t i) { return i < spec.Ports.size() ? QString::number(spec.Ports[i]) : QString(); };
    TPortKind kind = spec.PortKind < PortKindCount ? spec.PortKind : pkAny;
    switch (kind) {
    case pkSingle:
        side.edPortSingle->setText(port(0));
        break;
    case pkRange:
        side.lePortFrom->setText(port(0));
        side.lePortTo->setText(port(1));
        break;
    case pkList:
        for (std::uint16_t p : spec.Ports)
            side.lbPortList->addItem(QString::number(p));
        break;
    default:
        break;
    }
    // Checked after the fields are filled. ApplyPortPage is called explicitly because an
    // already-checked radio emits no toggle.
    side.rbPort[kind]->setChecked(true);
    ApplyPortPage(side);
}

std::optional<TfmEditFilter::TCheckFailure> TfmEditFilter::FindFilterError() const
{
    std::optional<TCheckFailure> failure;
    // Both ends on the local host under an IP protocol is refused before any field check, pointing
    // at the source's LocalHost radio.
    if (IsIPProtocol(SelectedProtocol()) && Src.AddrButtons->checkedId() == akLocalHost &&
        Dst.AddrButtons->checkedId() == akLocalHost)
        return TCheckFailure{QStringLiteral("Please select another source or destination IP address"),
                             Src.rbAddr[akLocalHost]};
    // The source is checked before the destination, and only the first failure is reported.
    CheckSide(Src, true, failure);
    if (!failure)
        CheckSide(Dst, false, failure);
    return failure;
}

void TfmEditFilter::CheckSide(const TSide& side, bool source, std::optional<TCheckFailure>& failure) const
{
    const TFilterProtocol protocol = SelectedProtocol();
    // fail records the failure, and each `return fail(...)` ends the check at that point.
    auto fail = [&](const QString& message, QWidget* control) { failure = TCheckFailure{message, control}; };
    const QString word = SideWord(source);
    if (IsIPProtocol(protocol)) {
        const bool v4 = IsIPv4Protocol(protocol);
        const QString family = v4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
        // Both boxes of the chosen family are seen through their common TIPEdit interface, so the
        // checks below serve either family.
        TIPEdit* box1 = v4 ? static_cast<TIPEdit*>(side.IPv4Box[0]) : static_cast<TIPEdit*>(side.IPv6Box[0]);
        TIPEdit* box2 = v4 ? static_cast<TIPEdit*>(side.IPv4Box[1]) : static_cast<TIPEdit*>(side.IPv6Box[1]);
        THWAddr mac;
        switch (side.AddrButtons->checkedId()) {
        case akMac:
            // Parsed only to validate it; the MAC check runs only under an IP protocol, inside
            // this branch.
            if (!StrToHWAddr(side.edMac->text().toStdString(), mac))
                return fail(QStringLiteral("Please specify a correct %1 MAC address").arg(word), side.edMac);
            break;
        case akGroup:
            if (side.cmbGroup->currentIndex() < 0)
                return fail(QStringLiteral("Please choose a group. See Tools - Groups to define a group."),
                            side.cmbGroup);
            break;
        case akSingle:
            if (box1->IsEmpty())
                return fail(QStringLiteral("Please specify a %1 %2 address").arg(word, family), box1->Widget());
            break;
        case akRange:
            if (box1->IsEmpty())
                return fail(QStringLiteral("Please specify a from %1 address").arg(family), box1->Widget());
            if (box2->IsEmpty())
                return fail(QStringLiteral("Please specify a to %1 address").arg(family), box2->Widget());
            // Strict order, numerically within the family.
            if (!(box1->EditAddr() < box2->EditAddr()))
                return fail(QStringLiteral("Please specify a correct %1 range").arg(family), box1->Widget());
            break;
        default:
            break;
        }
    }
    if (IsPortProtocol(protocol)) {
        int from = 0;
        int to = 0;
        switch (side.PortButtons->checkedId()) {
        case pkSingle:
            if (!IsPortNumber(side.edPortSingle->text()))
                return fail(QStringLiteral("Please specify a %1 port number").arg(word), side.edPortSingle);
            break;
        case pkRange:
            if (!IsPortNumber(side.lePortFrom->text(), &from))
                return fail(QStringLiteral("Please specify a from port number"), side.lePortFrom);
            if (!IsPortNumber(side.lePortTo->text(), &to))
                return fail(QStringLiteral("Please specify a to port number"), side.lePortTo);
            // Equal ends fail too: 80..80 is refused, while 80..81 is accepted.
            if (from >= to)
                return fail(QStringLiteral("Please specify a correct port range"), side.lePortFrom);
            break;
        case pkList:
            // The list has no single field to blame, so the Add button gets the focus.
            if (side.lbPortList->count() == 0)
                return fail(QStringLiteral("Please specify at least one %1 port").arg(word), side.btAddPort);
            break;
        default:
            break;
        }
    }
}

bool TfmEditFilter::CheckFilter()
{
    const std::optional<TCheckFailure> failure = FindFilterError();
    if (!failure)
        return true;
    // Turns to the tab that holds the failing control, so the user sees it.
    for (int i = 0; i < Pages->count(); ++i)
        if (Pages->widget(i)->isAncestorOf(failure->Control))
            Pages->setCurrentIndex(i);
    // Focus goes to the control only where it can take it; the box then names the problem.
    if (failure->Control->isVisible() && failure->Control->isEnabled())
        failure->Control->setFocus(Qt::OtherFocusReason);
    ShowErrorBox(failure->Message, this);
    return false;
}

// A port rule the fields cannot express (possible only under a protocol
// without ports, where the checks do not look at them: text left from an
// earlier choice, an empty list) is stored as "Any", so the stored rule
// always keeps the port list's invariant and never turns up a port nobody
// typed. The matcher ignores ports for such protocols anyway.
void TfmEditFilter::StoreSide(const TSide& side, TEndpointSpec& spec) const
{
    const TFilterProtocol protocol = SelectedProtocol();
    // No checked radio (-1) stores Any.
    spec.AddrKind = static_cast<TAddrKind>(side.AddrButtons->checkedId() >= 0 ? side.AddrButtons->checkedId() : akAny);
    // Addresses come from the protocol's family boxes and the other family's boxes are dropped; a
    // non-IP protocol stores cleared addresses.
    if (IsIPv4Protocol(protocol)) {
        spec.Addr1 = side.IPv4Box[0]->EditAddr();
        spec.Addr2 = side.IPv4Box[1]->EditAddr();
    } else if (IsIPv6Protocol(protocol)) {
        spec.Addr1 = side.IPv6Box[0]->EditAddr();
        spec.Addr2 = side.IPv6Box[1]->EditAddr();
    } else {
        spec.Addr1.Clear();
        spec.Addr2.Clear();
    }
    // The MAC text and the group position are stored whatever the address kind.
    spec.HWAddr = THWAddr::Create(side.edMac->text().toStdString());
    spec.GroupId = side.cmbGroup->currentIndex();

    // The rule starts as Any with no ports, and only fields that parse raise it to their kind.
    spec.Ports.clear();
    spec.PortKind = pkAny;
    int from = 0;
    int to = 0;
    switch (side.PortButtons->checkedId()) {
    case pkSingle:
        if (IsPortNumber(side.edPortSingle->text(), &from)) {
            spec.PortKind = pkSingle;
            spec.Ports = {static_cast<std::uint16_t>(from)};
        }
        break;
    case pkRange:
        if (IsPortNumber(side.lePortFrom->text(), &from) && IsPortNumber(side.lePortTo->text(), &to)) {
            spec.PortKind = pkRange;
            spec.Ports = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to)};
        }
        break;
    case pkList:
        // List items that fail to parse are skipped; if none parse, the rule stays Any.
        for (int i = 0; i < side.lbPortList->count(); ++i)
            if (IsPortNumber(side.lbPortList->item(i)->text(), &from))
                spec.Ports.push_back(static_cast<std::uint16_t>(from));
        if (!spec.Ports.empty())
            spec.PortKind = pkList;
        break;
    default:
        break;
    }
}

void TfmEditFilter::StoreFilter()
{
    // The whole rewrite runs under the lock, so readers taking the same lock never see a
    // half-written filter.
    std::lock_guard lock(FSettingsLock);
    // Reset first, so fields not assigned below take the reset values rather than the old
    // filter's.
    FFilter.ResetFilter();
    FFilter.Scope = static_cast<TFilterScope>(ScopeButtons->checkedId() >= 0 ? ScopeButtons->checkedId() : 0);
    FFilter.Protocol = SelectedProtocol();
    FFilter.VlanId = static_cast<std::uint16_t>(udVID->value());
    StoreSide(Src, FFilter.Source);
    StoreSide(Dst, FFilter.Destination);
}

void TfmEditFilter::OKClicked()
{
    // A failed check leaves the dialog open and the filter untouched.
    if (!CheckFilter())
        return;
    StoreFilter();
    accept();
}

}  // namespace lagforge
