#include "app/Window.h"

#include "app/CommandLine.h"
#include "app/Runtime.h"
#include "app/SamplingLoop.h"
#include "app/SimDemo.h"
#include "common/Fd.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/LinuxDriver.h"
#include "platform/linux/SingleInstance.h"
#include "platform/sim/SimulatedDriver.h"
#include "ui/Appearance.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace lagforge {

namespace {

constexpr char NoDisplayText[] =
    "vashtor: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set, or the display "
    "cannot be reached).\nRun a session without a window with: vashtor -headless [-bridge:A,B] [-runtime:N] "
    "PROFILE.xml\n";

// Qt ends the process when it cannot reach the display; say why first.
void FatalToMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) {
        if (message.contains("display", Qt::CaseInsensitive) ||
            message.contains("platform plugin", Qt::CaseInsensitive))
            std::fputs(NoDisplayText, stderr);
        std::_Exit(1);
    }
}

// Messages before the window exists: kept while the driver opens, so the
// driver's start-up error can carry its cause; shown in the error box after.
class TStartupMessages final : public IUserMessages {
public:
    void ShowError(const std::string& text) override
    {
        if (Deferring)
            Kept.push_back(text);
        else
            Boxes.ShowError(text);
    }
    bool Deferring = true;
    std::vector<std::string> Kept;
    TMessageBoxes Boxes;
};

// The simulated machine: one adapter, no IP configuration.
class TNoAdapterConfigs final : public IAdapterConfigSource {
public:
    bool ReadAdapterConfigs(TAdapterConfigList&) override { return true; }
};

// The command line as the window reads it: "runtime" options and profile
// paths, in order; other switches are not its business.
std::vector<TSimulatorForm::TCommandLineItem> WindowCommandLine(const std::vector<std::string>& args)
{
    std::vector<TSimulatorForm::TCommandLineItem> items;
    for (const std::string& arg : args) {
        if (const auto value = OptionValue(arg, "runtime"))
            items.push_back({false, RunTimeValue(*value), {}});
        else if (IsProfileArgument(arg))
            items.push_back({true, 0, arg});
    }
    return items;
}

int RunOnDriver(QApplication& app, IPacketDriver& driver, IAdapterNames& names, IAdapterConfigSource& configs,
                const std::vector<std::string>& args, const std::function<std::string()>& driverCause, bool simulated)
{
    TStartupMessages messages;
    TMainThread mainThread(messages, TMainThread::TMode::Queued);
    TSessionViewRelay relay;
    const std::unique_ptr<TRuntime> run = TRuntime::Open(driver, names, configs, mainThread, relay);
    messages.Deferring = false;
    if (!run) {
        // The driver's own text, then what exactly failed and its cure.
        QString text = messages.Kept.empty() ? QString() : QString::fromStdString(messages.Kept.front());
        QString cause = QString::fromStdString(driverCause ? driverCause() : std::string());
        if (!cause.isEmpty())
            text += "\n" + cause.left(1).toUpper() + cause.mid(1) + ".";
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
        box.exec();
        return 1;
    }
    for (const std::string& text : messages.Kept)
        messages.Boxes.ShowError(text);

    // SIGINT and SIGTERM close the window as the user would (the session
    // stops and the settings are saved).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    TFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));

    int status = 0;
    {
        // The simulated adapter keeps its settings apart, so a try of it
        // does not replace the user's last configuration.
        const std::filesystem::path settingsFile =
            simulated ? run->SettingsFile.parent_path() / "settings-simulated.xml" : run->SettingsFile;
        TSimulatorForm form(run->Session, mainThread, run->AdapterChoices(), settingsFile);
        relay.SetTarget(&form);
        messages.Boxes.SetParent(&form);
        QSocketNotifier signalNotifier(stopFd.Get(), QSocketNotifier::Read);
        QObject::connect(&signalNotifier, &QSocketNotifier::activated, &form, [&form, &stopFd] {
            signalfd_siginfo info;
            while (::read(stopFd.Get(), &info, sizeof info) == sizeof info) {
            }
            form.close();
        });
        // "-bridge:A,B" bridges A and B for this run.
        for (const std::string& arg : args)
            if (const auto value = OptionValue(arg, "bridge")) {
                const auto comma = value->find(',');
                if (comma == std::string_view::npos || comma == 0 || comma + 1 == value->size()) {
                    messages.Boxes.ShowError("Invalid bridge \"" + std::string(*value) +
                                             "\": give the two adapters as -bridge:A,B");
                    return 2;
                }
                TBridgeSettings bridge;
                bridge.Enabled = true;
                bridge.Set(value->substr(0, comma), value->substr(comma + 1));
                form.UseBridgeForThisRun(bridge);
            }
        form.ProcessCommandLine(WindowCommandLine(args));
        // The simulated adapter's traffic shows at once.
        if (simulated && !form.Session().Running())
            form.StartEmulation();
        if (!HasSwitch(args, "hide"))
            form.ShowAsPlaced();
        // A hidden window ends the program too when it closes.
        QObject::connect(&form, &TSimulatorForm::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        status = app.exec();
        messages.Boxes.SetParent(nullptr);
        relay.SetTarget(nullptr);
    }
    return status;
}

}  // namespace

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int RunWindow(int argc, char** argv, const std::vector<std::string>& args, bool simulated,
              std::unique_ptr<TInstanceServer> server)
{
    // Held while the window runs, so no second window starts.
    const std::unique_ptr<TInstanceServer> instance = std::move(server);
    // "-quit" asks a running window to close; without one there is nothing to do.
    if (HasSwitch(args, "quit"))
        return 0;
    if (!DisplayAvailable()) {
        std::fputs(NoDisplayText, stderr);
        return 1;
    }
    // Engine threads inherit the mask; the window reads the signals.
    BlockStopSignals();
    qInstallMessageHandler(FatalToMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    // Numbers the program reads and writes itself (profiles, settings) use
    // ".", whatever the user's locale; the window localises what it shows.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("vashtor");
    QApplication::setApplicationDisplayName(MainWindowCaption);
    QApplication::setDesktopFileName("vashtor");
    ApplyColorScheme(app, DesktopColorScheme());

    if (simulated) {
        TSimulatedDriver driver;
        driver.SetRecording(false);
        const TAdapterHandle adapter = driver.AddAdapter({"sim0", {0x02, 0, 0, 0, 0, 0x01}});
        TNoAdapterConfigs configs;
        const TSimulatedTraffic traffic(driver, adapter);
        return RunOnDriver(app, driver, driver, configs, args, {}, true);
    }
    TLinuxDriver driver;
    TLinuxAdapterConfig configs;
    return RunOnDriver(
        app, driver, driver, configs, args, [&driver] { return driver.OpenError(); }, false);
}

}  // namespace lagforge
