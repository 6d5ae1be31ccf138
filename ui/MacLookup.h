#pragma once
// "MAC Address Lookup": asks for an IPv4 address and finds the MAC address
// of the host behind it in the kernel's neighbour table (resolving it when
// needed). The resolution may take up to its bounded wait, so it runs on a
// thread of its own while the dialog shows that it is working and stays
// responsive; Cancel closes it at once and the late answer is dropped.
//
// Use: TfmMacLookup lookup(parent); if (lookup.exec() == QDialog::Accepted)
// read lookup.HWAddr().

// moc cannot read <compare> (used by the address types); it needs none of them.
#ifndef Q_MOC_RUN
#include "common/IPUtil.h"
#endif

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TfmMacLookup;
}

namespace lagforge {

class TIPv4Edit;

class TfmMacLookup : public QDialog {
    Q_OBJECT
public:
    // Finds the MAC address of an IPv4 address; runs off the main thread.
    using TResolver = std::function<bool(const TIPAddr& addr, THWAddr& hwAddr)>;

    // Without a resolver, the kernel's neighbour table is asked.
    explicit TfmMacLookup(QWidget* parent = nullptr, TResolver resolver = {});
    ~TfmMacLookup() override;

    // The address found; valid after the dialog closed with OK.
    const THWAddr& HWAddr() const noexcept { return FHWAddr; }
    // A resolution is running.
    bool Busy() const noexcept { return FBusy; }

    // Also while a lookup runs: closes at once, the late answer is dropped.
    void reject() override;

    TIPv4Edit* IpAddr() const noexcept { return FIpAddr; }
    Ui::TfmMacLookup& Form() const noexcept { return *FUi; }

signals:
    // A resolution ended (also when its answer is then shown as a failure).
    void LookupFinished(bool found);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void btnOkClick();
    void SetBusy(bool busy);
    void LookupDone(std::uint64_t token, bool found, const THWAddr& hwAddr);

    std::unique_ptr<Ui::TfmMacLookup> FUi;
    TIPv4Edit* FIpAddr = nullptr;
    TResolver FResolver;
    THWAddr FHWAddr;
    bool FBusy = false;
    // Answers carry the token of their request; a cancelled request's
    // answer no longer matches.
    std::uint64_t FToken = 0;
};

}  // namespace lagforge
