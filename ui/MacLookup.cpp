/*
 * Runs the MAC lookup dialog: an IPv4 box made in code, a drawn card picture and a busy bar. OK
 * takes a new token and starts the resolver on a detached thread. The answer comes back as a
 * queued call on the main thread, and LookupDone acts on it only when the dialog still exists and
 * its token still matches FToken. Cancel advances the token, so a late answer is ignored. SetBusy
 * keeps the bar, the buttons, the box and the cursor in step with the running request.
 */
#include "ui/MacLookup.h"

#include "ui/IPEdit.h"
#include "ui/MessageBoxes.h"
#include "ui_MacLookup.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <thread>

namespace lagforge {

namespace {

// A network card: a green board with chips and a gold edge connector.
QPixmap CardPicture(qreal ratio)
{
    // Drawn in logical 48 x 36 units on a pixmap of size*ratio device pixels, so the picture stays
    // sharp on dense screens. For example, ratio 2 gives a 96 x 72 pixmap that is shown at 48 x
    // 36.
    const QSize size(48, 36);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1));
    painter.setBrush(QColor(0x43, 0xA0, 0x47));
    painter.drawRoundedRect(QRectF(2, 4, 40, 24), 2, 2);
    painter.setBrush(QColor(0x21, 0x21, 0x21));
    painter.drawRect(QRectF(8, 9, 12, 10));
    painter.drawRect(QRectF(24, 11, 8, 6));
    painter.setBrush(QColor(0xB0, 0xBE, 0xC5));
    painter.drawRect(QRectF(40, 6, 6, 12));  // the socket
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF9, 0xA8, 0x25));
    // Eight contacts, at x = 6, 10, ..., 34, hang below the board's bottom edge at y = 28.
    for (int x = 6; x < 38; x += 4)
        painter.drawRect(QRectF(x, 28, 2.5, 5));
    return pixmap;
}

bool KernelResolver(const TIPAddr& addr, THWAddr& hwAddr)
{
    // The default resolver asks TIPAddr::GetHWAddr. Like any resolver, it runs on the worker
    // thread, not the main one.
    return addr.GetHWAddr(hwAddr);
}

}  // namespace

TfmMacLookup::TfmMacLookup(QWidget* parent, TResolver resolver)
    : QDialog(parent), FUi(std::make_unique<Ui::TfmMacLookup>()),
      FResolver(resolver ? std::move(resolver) : TResolver(KernelResolver))
{
    FUi->setupUi(this);
    FUi->imgCard->setPixmap(CardPicture(devicePixelRatioF()));
    FIpAddr = new TIPv4Edit(FUi->gbIpAddr);
    FIpAddr->setObjectName(QStringLiteral("edIpAddr"));
    // The address box is made in code and inserted first in the designed layout, ahead of whatever
    // the form already placed there.
    FUi->layBox->insertWidget(0, FIpAddr);
    // The busy bar keeps its room while hidden, so the dialog never jumps.
    QSizePolicy policy = FUi->pbBusy->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    FUi->pbBusy->setSizePolicy(policy);
    FUi->pbBusy->setMaximumHeight(6);
    FUi->pbBusy->hide();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfmMacLookup::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfmMacLookup::reject);
}

TfmMacLookup::~TfmMacLookup() = default;

void TfmMacLookup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FIpAddr->FocusBox();
}

void TfmMacLookup::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Whenever the dialog becomes the active window again, the focus goes back to the address box.
    // This is skipped while a lookup runs, since the box is then disabled.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !FBusy)
        FIpAddr->FocusBox();
}

void TfmMacLookup::reject()
{
    ++FToken;  // an answer still on its way is dropped
    SetBusy(false);
    QDialog::reject();
}

void TfmMacLookup::SetBusy(bool busy)
{
    FBusy = busy;
    FUi->pbBusy->setVisible(busy);
    FUi->btnOk->setEnabled(!busy);
    FIpAddr->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TfmMacLookup::btnOkClick()
{
    if (FBusy)
        return;
    const TIPAddr addr = FIpAddr->EditAddr();
    const std::uint64_t token = ++FToken;
    if (FIpAddr->IsEmpty()) {
        LookupDone(token, false, THWAddr());
        return;
    }
    SetBusy(true);
    // A thread of its own, started from this thread, also works in this
    // thread's network namespace. It owns copies of what it needs; the
    // answer is posted to the main thread, where a closed dialog drops it.
    QPointer<TfmMacLookup> self(this);
    std::thread([resolver = FResolver, addr, token, self]() mutable {
        THWAddr hwAddr;
        bool found = false;
        try {
            // Any exception from the resolver counts as a failed lookup. On a detached thread, an
            // exception that escaped would end the program through std::terminate.
            found = resolver(addr, hwAddr);
        } catch (...) {
            found = false;
        }
        // The call is posted to the application object rather than to the dialog, because the
        // dialog may already be gone; the QPointer then tells whether it still exists. Without an
        // application object, the answer is dropped.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, token, found, hwAddr] {
                    if (self)
                        self->LookupDone(token, found, hwAddr);
                },
                Qt::QueuedConnection);
    }).detach();
}

void TfmMacLookup::LookupDone(std::uint64_t token, bool found, const THWAddr& hwAddr)
{
    // A token that is not the latest belongs to a cancelled request. Its answer is ignored, and no
    // widget or signal is touched.
    if (token != FToken)
        return;
    SetBusy(false);
    // Emitted before the dialog is accepted or the error box is shown, so listeners hear of every
    // finished lookup, whether an address was found or not.
    emit LookupFinished(found);
    if (found) {
        FHWAddr = hwAddr;
        accept();
        return;
    }
    ShowErrorBox(QStringLiteral("Unable to convert the IP address to a MAC address"), this);
    FIpAddr->FocusBox();
}

}  // namespace lagforge
