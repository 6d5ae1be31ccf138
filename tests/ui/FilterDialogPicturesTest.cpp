// Pictures of the filter editor and its small dialogs for reviewers, at
// 100 % and 200 % scaling: build/ui-pictures/*.png.

#include "ui/FilterEditor.h"
#include "ui/GroupsDialog.h"
#include "ui/IPEdit.h"
#include "ui/IPEditor.h"
#include "ui/MacLookup.h"
#include "ui_GroupsDialog.h"
#include "ui_MacLookup.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <future>

namespace lagforge {
namespace {

// The widget as it is drawn on a screen of the given scale.
void Save(QWidget& widget, const QString& name)
{
    // Waits until the window system has shown the widget, so it is rendered in its on-screen
    // state.
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Creates the output directory named by the LAGFORGE_UI_PICTURES macro on the first call;
    // later calls find it present.
    QDir().mkpath(QStringLiteral(LAGFORGE_UI_PICTURES));
    for (int scale : {1, 2}) {
        // The buffer holds scale times the pixels while the device pixel ratio keeps painting in
        // widget coordinates: a 400 × 300 widget gives an 800 × 600 image at 2x.
        QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // Text is laid out for the screen: draw it at the screen's density.
        image.setDotsPerMeterX(qRound(widget.logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(widget.logicalDpiY() / 0.0254));
        // A new QImage holds uninitialised memory; filling with the window colour gives any
        // unpainted area the dialog's background.
        image.fill(widget.palette().window().color());
        widget.render(&image);
        const QString file = QStringLiteral(LAGFORGE_UI_PICTURES "/%1@%2x.png").arg(name).arg(scale);
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
}

// The parse result is not checked here; the texts passed in are fixed literals.
TIPAddr V6(const char* text)
{
    TIn6_addr addr{};
    StrToIn6Addr(text, addr);
    return TIPAddr::Create(addr);
}

TEST(FilterDialogPictures, FilterEditorGroupsAddressEditorAndMacLookup)
{
    // Every page gets filled controls: an IPv6 source range with a port list, a MAC destination
    // with a port range, and two groups, the first holding three addresses.
    TTrafficFilter filter;
    filter.Scope = fsMatching;
    filter.Protocol = fpIPv6Udp;
    filter.VlanId = 100;
    filter.Source.AddrKind = akRange;
    filter.Source.Addr1 = V6("2001:db8:1234:5678:9abc:def0:1234:1");
    filter.Source.Addr2 = V6("2001:db8:1234:5678:9abc:def0:1234:ffff");
    filter.Source.PortKind = pkList;
    filter.Source.Ports = {53, 5353, 8053};
    filter.Destination.AddrKind = akMac;
    filter.Destination.HWAddr = THWAddr::Create("001A2B3C4D5E");
    filter.Destination.PortKind = pkRange;
    filter.Destination.Ports = {1024, 65535};
    TGroupList groups;
    groups.Add("web servers");
    groups.GetAddrList(0).Add(TIPAddr::FromOctets(10, 0, 0, 1));
    groups.GetAddrList(0).Add(V6("fe80::1"));
    groups.GetAddrList(0).Add(V6("2001:db8:1234:5678:9abc:def0:1234:5678"));
    groups.Add("resolvers");
    std::recursive_mutex lock;

    TfmEditFilter editor(filter, groups, lock);
    editor.show();
    Save(editor, QStringLiteral("filter-general"));
    editor.Pages->setCurrentWidget(editor.Src.Page);
    Save(editor, QStringLiteral("filter-source"));
    editor.Pages->setCurrentWidget(editor.Dst.Page);
    Save(editor, QStringLiteral("filter-destination"));
    // Switching to an IPv4 protocol and later to ARP shows how the address and port controls
    // follow the protocol.
    editor.cmbProtocol->setCurrentIndex(FilterProtocols[fpIPv4Tcp].ListPosition);
    editor.Dst.rbAddr[akGroup]->setChecked(true);
    editor.Dst.rbPort[pkSingle]->setChecked(true);
    editor.Dst.edPortSingle->setText("443");
    Save(editor, QStringLiteral("filter-destination-ipv4-group"));
    editor.Src.rbAddr[akRange]->setChecked(true);
    editor.Src.IPv4Box[0]->SetAddr(0xC0A80001);
    editor.Src.IPv4Box[1]->SetAddr(0xC0A800FE);
    editor.Pages->setCurrentWidget(editor.Src.Page);
    Save(editor, QStringLiteral("filter-source-ipv4-range"));
    editor.cmbProtocol->setCurrentIndex(FilterProtocols[fpArp].ListPosition);
    Save(editor, QStringLiteral("filter-source-arp"));

    TfmGroups dialog;
    dialog.Groups().Assign(groups);
    dialog.show();
    // Selects the first group and its third address, the long IPv6 one, so the selection appears
    // in the picture.
    dialog.SelectGroup(0);
    dialog.SelectAddress(2);
    Save(dialog, QStringLiteral("groups"));

    TfmIPEditor v4;
    v4.SetAddr(TIPAddr::FromOctets(192, 168, 100, 200));
    Save(v4, QStringLiteral("address-editor-ipv4"));
    TfmIPEditor v6;
    v6.SetAddr(V6("2001:db8:1234:5678:9abc:def0:1234:5678"));
    Save(v6, QStringLiteral("address-editor-ipv6"));

    // The resolver blocks on this future, so the lookup stays busy while the second picture is
    // taken.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TfmMacLookup lookup(nullptr, [released](const TIPAddr&, THWAddr&) {
        released.wait();
        return false;
    });
    lookup.IpAddr()->SetAddr(0xC0A80101);
    Save(lookup, QStringLiteral("mac-lookup"));
    // Pressing OK starts the lookup, which cannot finish until the promise is set.
    lookup.Form().btnOk->click();
    Save(lookup, QStringLiteral("mac-lookup-busy"));
    lookup.reject();
    // Setting the promise lets the waiting resolver return false before the dialog leaves scope.
    release.set_value();
}

}  // namespace
}  // namespace lagforge
