#pragma once
// The main window: the adapter choice, the effect tabs, the flow graph and
// effect chart, the counters and the status bar, and the start and stop of
// sessions. It owns no session logic: every value goes between its widgets
// and the session's TEffectControls, and every start, stop and settings
// change goes through TSessionController, as in the headless run.

#include "config/Profile.h"
#include "config/RegistrySettings.h"
#include "engine/Session.h"
#include "ui/StatusBar.h"
#include "ui/TimedData.h"

#include <QMainWindow>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSocketNotifier;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QRadioButton;
class QSplitter;
class QWidget;

namespace lagforge {

class IEffectChartView;
class IFlowGraph;
class TConnectionsView;
class THotKey;
class TMainThread;
class TOnlineUpdate;
class TfmTooltip;

inline constexpr char MainWindowCaption[] = "Kovrilo Lagforge";
inline constexpr char MakerWebSite[] = "https://www.kovrilo.com/";
inline constexpr char ManualPath[] = "products/lagforge/manual/";
// How far back the graph may be stepped, in samples (30 minutes).
inline constexpr int GraphHistoryLimit = 1800;
inline constexpr int GraphStep = 60;

// Passes the session's view hooks on to the window once it exists: the
// session is built before the window, and the window after it.
class TSessionViewRelay final : public ISessionView {
public:
    void SetTarget(ISessionView* target) noexcept { FTarget = target; }
    void StartStopEnabled(bool enabled) override
    {
        if (FTarget)
            FTarget->StartStopEnabled(enabled);
    }
    void TimersEnabled(bool enabled) override
    {
        if (FTarget)
            FTarget->TimersEnabled(enabled);
    }
    void ClearCharts() override
    {
        if (FTarget)
            FTarget->ClearCharts();
    }
    void SessionRunning(bool running) override
    {
        if (FTarget)
            FTarget->SessionRunning(running);
    }
    void SettingsApplied() override
    {
        if (FTarget)
            FTarget->SettingsApplied();
    }
    void ProcessMessages() override
    {
        if (FTarget)
            FTarget->ProcessMessages();
    }

private:
    ISessionView* FTarget = nullptr;
};

class TSimulatorForm final : public QMainWindow, public ISessionView {
    Q_OBJECT

public:
    // The session, the adapters' labels (in the order of its adapter list;
    // a profile's load may add one) and the settings file outlive the window. Creation loads the stored
    // options, placement and bridge; ProcessCommandLine then loads a profile.
    TSimulatorForm(TSessionController& session, TMainThread& mainThread, const TAdapterChoices& adapters,
                   std::filesystem::path settingsFile, QWidget* parent = nullptr);
    ~TSimulatorForm() override;

    // Last step of creation, over the command line's "runtime" options and
    // profile paths in their order: a run-time limit counts until a profile
    // loads; the first profile that loads is started and the rest is not
    // looked at; without one the stored configuration is loaded.
    struct TCommandLineItem {
        bool IsProfile = false;
        int RunTime = 0;      // seconds, 0 none (IsProfile false)
        std::string Profile;  // path (IsProfile true)
    };
    void ProcessCommandLine(const std::vector<TCommandLineItem>& items);
    // A bridge for this run only (the command line's): sessions use it, but
    // closing stores the bridge the user chose in the dialog, if any, else
    // the one stored before.
    void UseBridgeForThisRun(const TBridgeSettings& bridge);
    // Shows the window as it was placed when it last closed.
    void ShowAsPlaced();

    // --- a later start of the program, forwarded by the instance ---

    // A forwarded command line: "runtime" options set the limit; every
    // profile is loaded in turn and all settings are applied, loaded or not.
    // A running session goes on with them; a stopped one stays stopped.
    void ProcessForwardedCommandLine(const std::vector<TCommandLineItem>& items);
    // Shows a hidden window, raises and activates it and asks the desktop to
    // draw the user's attention to it.
    void BringToFront();

    // The start/stop hotkey was pressed: Start or Stop as if clicked, then a
    // new tooltip says what runs now.
    void HotKeyPressed();

    // The file dialogs; tests put their answer here. filter is written
    // "Name|pattern|...", defaultSuffix with its dot; the answer is the path
    // (empty: cancelled) and the chosen filter's index.
    struct TFileDialogRequest {
        bool Save = false;
        QString Filter;
        QString DefaultSuffix;
    };
    struct TFileDialogAnswer {
        QString Path;
        int FilterIndex = 0;
    };
    std::function<TFileDialogAnswer(const TFileDialogRequest&)> FileDialog;

    // --- state ---

    TSessionController& Session() noexcept { return FSession; }
    const TOptions& Options() const noexcept { return FOptions; }
    const TTimedDataList& TimedData() const noexcept { return FTimedData; }
    IFlowGraph& Graph() noexcept { return *FGraph; }
    TStatusPanels& StatusPanels() noexcept { return *FStatusPanels; }
    TConnectionsView& Connections() noexcept { return *FConnections; }
    TOnlineUpdate& Updates() noexcept { return *FUpdate; }
    // The tooltip of the last hotkey press while it is open, else null.
    TfmTooltip* Tooltip() const noexcept;
    // Seconds of a session after which it stops and the window closes; 0 none.
    int RunTimeLimit = 0;

    // --- what the actions and dialogs do, callable without the dialogs ---

    void StartEmulation();
    void StopEmulation();
    // Stops a running session and loads the profile (empty: the stored
    // configuration) into the controls, then applies every setting.
    void LoadProfileFile(const std::string& fileName);
    // The options as the Options dialog confirms them.
    void SetOptions(const TOptions& options);
    // The rate table changed (rates dialog): refills the rate box, keeping
    // the selected name where it still exists, and applies the rate.
    void RatesChanged(const QString& selectedBefore);
    // Moves the session's controls into the widgets (after a profile or a
    // preset) and takes back what the widgets hold within their ranges.
    void ControlsToWidgets();
    // One sampling tick (the timer's handler).
    void TimerTimer();

signals:
    // The window has closed: the session stopped and the settings are saved.
    void Closed();

public:
    // --- ISessionView ---

    void StartStopEnabled(bool enabled) override;
    void TimersEnabled(bool enabled) override;
    void ClearCharts() override;
    void SessionRunning(bool running) override;
    void SettingsApplied() override;
    void ProcessMessages() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSize DefaultSize() const;
    void CreateActions();
    void CreateMenus();
    void CreateLayout();
    QWidget* CreateTransferTab();
    QWidget* CreateLatencyTab();
    QWidget* CreateLossTab();
    QWidget* CreateDuplicationTab();
    QWidget* CreateReorderingTab();
    QWidget* CreateCorruptionTab();
    QWidget* CreateBlockingTab();
    QWidget* CreateCaptureTab();
    void ConnectHandlers();

    void UpdateSettings(std::uint8_t group);
    void UpdateActions();
    void FillAdapterCombo();
    void FillRatesCombo(int select);
    void RefreshCounters();
    void RefreshLabels();
    void ApplyTabRule(QWidget* tab, QCheckBox* check);
    void ApplyAllTabRules();
    void ApplyBurstRule();
    void ApplyCorruptionRule();
    bool TakeBerValue();
    bool BerCheck();
    void ApplyWindowOptions();
    void RegisterHotKey();
    void WidgetsToControls();
    void ActivateSettings();
    TFileDialogAnswer AskFile(bool save, const char* filter, const char* defaultSuffix);

    void LoadProfileAction();
    void SaveProfileAction();
    void SaveGraphAction();
    void OptionsAction();
    void BridgingAction();
    void PresetsAction();
    void EditRatesAction();
    void AboutAction();
    void CaptureBrowse(QLineEdit* edit);

    TSessionController& FSession;
    TEffectControls& FControls;
    TMainThread& FMainThread;
    const TAdapterChoices& FAdapters;
    const std::filesystem::path FSettingsFile;
    TOptions FOptions;
    TWindowPlacement FPlacement;
    TBridgeSettings FStoredBridge;  // what closing stores
    TTimedDataList FTimedData;
    bool FStartStopBusy = false;
    bool FMoving = false;  // widgets are being set from the controls
    bool FClosed = false;

    IFlowGraph* FGraph = nullptr;
    IEffectChartView* FEffectChart = nullptr;
    TStatusPanels* FStatusPanels = nullptr;
    QTimer* FTimer = nullptr;
    QTimer* FTimerConnections = nullptr;
    TConnectionsView* FConnections = nullptr;
    TOnlineUpdate* FUpdate = nullptr;
    THotKey* FHotKey = nullptr;  // made at the first hotkey other than none
    QPointer<TfmTooltip> FTooltip;
    QSocketNotifier* FPendingNotifier = nullptr;

    // Actions, named as the user's documents name them.
    QAction* acStartStop = nullptr;
    QAction* acLoadProfile = nullptr;
    QAction* acSaveProfile = nullptr;
    QAction* acFilter = nullptr;
    QAction* acGroups = nullptr;
    QAction* acOptions = nullptr;
    QAction* acBridging = nullptr;
    QAction* acPresetParams = nullptr;
    QAction* acShowConnections = nullptr;
    QAction* acEffectView = nullptr;
    QAction* acGraphGoBack = nullptr;
    QAction* acGraphGoForward = nullptr;
    QAction* acGraphSave = nullptr;
    QAction* acHelp = nullptr;
    QAction* acWebSite = nullptr;
    QAction* acCheckForUpdates = nullptr;
    QAction* acAbout = nullptr;
    QMenu* GraphPopupMenu = nullptr;

    QComboBox* cmbInterface = nullptr;
    QToolButton* btStart = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* pnEffectView = nullptr;
    QSplitter* spTop = nullptr;
    QGroupBox* gbChart = nullptr;
    QGroupBox* gbConnections = nullptr;

    // "Transfer"
    QWidget* tsTransferRate = nullptr;
    QComboBox* cmbRates = nullptr;
    QToolButton* btEditRates = nullptr;
    QButtonGroup* rgDirection = nullptr;
    QTreeWidget* ListViewStats = nullptr;
    // "Latency"
    QWidget* tsLatency = nullptr;
    QCheckBox* cbEnableLatency = nullptr;
    QButtonGroup* rgDelaySettings = nullptr;
    QLabel* lbApplyDelayOn = nullptr;
    QSlider* tbLatency = nullptr;
    QLabel* leDelayFromLabel = nullptr;
    QSpinBox* udDelayFrom = nullptr;
    QLabel* leDelayToLabel = nullptr;
    QSpinBox* udDelayTo = nullptr;
    QLabel* leLatencyCorrelationLabel = nullptr;
    QSpinBox* udLatencyCorrelation = nullptr;
    // "Packet Loss"
    QWidget* tsPacketLoss = nullptr;
    QCheckBox* cbEnableLoss = nullptr;
    QButtonGroup* rgLossType = nullptr;
    QLabel* lbLossPercent = nullptr;
    QSlider* tbPacketLoss = nullptr;
    QLabel* leLossLoLabel = nullptr;
    QSpinBox* udLossLo = nullptr;
    QLabel* leLossHiLabel = nullptr;
    QSpinBox* udLossHi = nullptr;
    // "Duplication"
    QWidget* tsDuplication = nullptr;
    QCheckBox* cbEnableDuplication = nullptr;
    QButtonGroup* rgDuplicationType = nullptr;
    QLabel* lbDuplication = nullptr;
    QSlider* tbDuplication = nullptr;
    // "Reordering"
    QWidget* tsReordering = nullptr;
    QCheckBox* cbEnableReordering = nullptr;
    QLabel* lbReordering = nullptr;
    QSlider* tbReordering = nullptr;
    QSpinBox* udReorderingGap = nullptr;
    // "Corruption"
    QWidget* tsCorruption = nullptr;
    QCheckBox* cbCorruption = nullptr;
    QButtonGroup* rgCorrupt = nullptr;
    QRadioButton* rbCorruptPercent = nullptr;
    QRadioButton* rbCorruptBitRate = nullptr;
    QRadioButton* rbCorruptBitRatio = nullptr;
    QSlider* tbCorruption = nullptr;
    QLabel* lbCorruption = nullptr;
    QLabel* leCorruptBerValueLabel = nullptr;
    QLineEdit* leCorruptBerValue = nullptr;
    QComboBox* cmbCorruptBerUnit = nullptr;
    // "Port Blocking"
    QWidget* tsBlocking = nullptr;
    QCheckBox* cbBlocking = nullptr;
    QLineEdit* leBlocking = nullptr;
    // "Capture"
    QWidget* tsCaptureFile = nullptr;
    QCheckBox* cbEnableCapture = nullptr;
    QLineEdit* beCaptureBefore = nullptr;
    QLineEdit* beCaptureAfter = nullptr;
    QComboBox* cmbCaptureMode = nullptr;
    QSpinBox* udSnapLen = nullptr;
};

}  // namespace lagforge
