#pragma once
// A whole engine on the Linux backend, in a namespace of the test's own
// ("emu") joined by a veth pair to a peer namespace. The test's thread works
// inside "emu", so the driver, the engine's threads and everything they
// create live there; the peer stands for the rest of the network. Skips
// with the reason where the privileges or the kernel's means are missing.

#include "common/Clock.h"
#include "engine/Adapters.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "platform/linux/LinuxDriver.h"
#include "tests/linux/TestNetwork.h"
#include "tests/support/Recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lagforge::test {

class LinuxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = MissingPrivileges();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        Emu = std::make_unique<TNamespace>("e");
        Peer = std::make_unique<TNamespace>("p");
        MakeNetwork();
        Entry = std::make_unique<TNamespaceEntry>(*Emu);
        OpenDriver();
    }

    void TearDown() override
    {
        if (Session)
            Session->StopEmulation();
        Session.reset();
        Engine.reset();
        Senders.reset();
        Driver.reset();
        Entry.reset();
        Peer.reset();
        Emu.reset();
    }

    // The network of the test; by default one veth pair emu <-> peer.
    virtual void MakeNetwork() { Link = MakeVethPair(*Emu, *Peer, 1, Mtu); }

    void OpenDriver()
    {
        Driver = std::make_unique<TLinuxDriver>(Options);
        Handle = Driver->OpenFilterDriver(DriverInstanceName);
        if (!Handle)
            GTEST_SKIP() << "the kernel or the process lacks what the Linux backend needs: " << Driver->OpenError();
        Senders = std::make_unique<TAsyncSenders>(Main, *Driver, Handle);
        Engine = std::make_unique<TEmulationEngine>(Main, *Driver, Handle, *Senders, TSteadyClock::Instance());
        Session = std::make_unique<TSessionController>(*Engine, View);
        Labels = FillAdapterList(*Driver, Handle, *Driver, Messages, Session->Adapters);
        Session->SettingsReady = true;
    }

    // Selects the adapter with this internal name; false when it is not listed.
    bool Select(const std::string& name)
    {
        Session->AdapterIndex = FindAdapterByName(Session->Adapters, name) - 1;
        return Session->AdapterIndex >= 0;
    }

    // Starts a session on the emulated end and waits until it carries traffic.
    void StartOn(const std::string& name)
    {
        ASSERT_TRUE(Select(name)) << name << " is not in the adapter list";
        Session->StartEmulation();
        ASSERT_TRUE(Session->Running()) << JoinedErrors();
        ASSERT_TRUE(WaitUntil([&] { return TakenOver(name); }, std::chrono::seconds(5))) << JoinedErrors();
    }

    // The adapter's ingress program, attached last, is in place (as a tcx
    // link or as a netlink filter).
    bool TakenOver(const std::string& name) const
    {
        return TcxProgramCount(LinkIndex(*Emu, name), false) > 0 ||
               Emu->MustExec("tc filter show dev " + name + " ingress").find("lfg_ingress") != std::string::npos;
    }

    // The kernel's count of promiscuous requests on a link of the emulator's namespace.
    bool Promiscuous(const std::string& name) const
    {
        return Emu->MustExec("ip -d -o link show " + name).find("promiscuity 0 ") == std::string::npos;
    }

    // Capture devices in the emulator's namespace.
    int CaptureDeviceCount() const
    {
        const std::string links = Emu->MustExec("ip -o link show");
        int count = 0;
        for (std::size_t at = 0; (at = links.find(std::string(": ") + CaptureDevicePrefix, at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    }

    std::string JoinedErrors() const
    {
        std::string text;
        for (const std::string& e : Messages.Errors())
            text += e + "\n";
        return text;
    }

    int Mtu = 1500;
    TLinuxDriver::TOptions Options;
    std::unique_ptr<TNamespace> Emu;
    std::unique_ptr<TNamespace> Peer;
    TVethPair Link;
    std::unique_ptr<TNamespaceEntry> Entry;

    TRecordingMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Inline};
    TRecordingView View;
    std::unique_ptr<TLinuxDriver> Driver;
    TDriverHandle Handle = 0;
    std::unique_ptr<TAsyncSenders> Senders;
    std::unique_ptr<TEmulationEngine> Engine;
    std::unique_ptr<TSessionController> Session;
    std::vector<std::string> Labels;
};

}  // namespace lagforge::test
