/*
 * Builds and runs the emulator's main window. The actions, menus, effect tabs, charts and status
 * panels are all created in code. Each widget change is copied into the session's controls record
 * (FControls) and sent on through UpdateSettings with its settings group. FMoving marks moves from
 * the record into the widgets (ControlsToWidgets, combo refills, slider resets), so that the
 * change handlers neither write back nor reach the engine during them. Two timers sample the
 * engine's counters and refresh the connections, and a socket notifier runs the calls that engine
 * threads queue for the main thread. Options, placement and bridge are loaded at construction and
 * saved, with the profile, on close.
 */
#include "ui/MainWindow.h"

#include "config/ControlRanges.h"
#include "config/Presets.h"
#include "config/Rates.h"
#include "config/SettingsStore.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "ui/AboutDialog.h"
#include "ui/BridgeDialog.h"
#include "ui/ChartSeam.h"
#include "ui/ConnectionsView.h"
#include "ui/EffectLabels.h"
#include "ui/FilterEditor.h"
#include "ui/GroupsDialog.h"
#include "ui/HotKey.h"
#include "ui/Icons.h"
#include "ui/MessageBoxes.h"
#include "ui/OnlineUpdate.h"
#include "ui/OptionsDialog.h"
#include "ui/PresetsDialog.h"
#include "ui/RatesDialog.h"
#include "ui/Tooltip.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace lagforge {

namespace {

// The designed client size. DefaultSize uses it as a lower bound, so the first window is never
// smaller than the design.
constexpr int DesignWidth = 610;
constexpr int DesignHeight = 548;
// Floors for setMinimumSize. CreateLayout raises them when the tab bar or the status panels need
// more room in the user's font.
constexpr int MinimumWidth = 608;
constexpr int MinimumHeight = 544;
// The margin of each tab page. TabPage uses 5 less at the top and bottom, so with 15 the page
// margins are 15 at the sides and 10 above and below.
constexpr int TabBorder = 15;

// One row each in ListViewStats, in the order RefreshCounters fills them. The first caption, the
// longest, also sets the width of the first column.
const char* const CounterCaptions[] = {"Bytes Received / Sent", "Packets Dropped",   "Packets Delayed",
                                       "Packets Duplicated",    "Packets Reordered", "Packets Corrupted"};

// The action is owned by `owner`. A hint, when given, becomes both the tooltip and the status-bar
// text, so hovering a menu item shows it in the bar.
QAction* MakeAction(QObject* owner, const char* name, const char* caption, const char* hint = nullptr)
{
    auto* action = new QAction(QString::fromLatin1(caption), owner);
    action->setObjectName(QString::fromLatin1(name));
    if (hint) {
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
    }
    return action;
}

// A group box of radio buttons in `columns` columns; button ids are the
// item indexes.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* title, std::initializer_list<const char*> items,
                      int columns, QButtonGroup*& group)
{
    auto* box = new QGroupBox(QString::fromLatin1(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    group = new QButtonGroup(box);
    group->setObjectName(QString::fromLatin1(name) + "Group");
    auto* grid = new QGridLayout(box);
    int i = 0;
    for (const char* item : items) {
        auto* button = new QRadioButton(QString::fromLatin1(item), box);
        button->setObjectName(QString::fromLatin1(name) + QString::number(i));
        group->addButton(button, i);
        // Buttons are placed row by row. With 3 columns, item 4 goes to row 1, column 1; with 1
        // column, each item has a row of its own.
        grid->addWidget(button, i / columns, i % columns);
        ++i;
    }
    return box;
}

QSpinBox* SpinBox(QWidget* parent, const char* name, int minimum, int maximum, int step)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setMinimumWidth(80);
    return spin;
}

QLabel* Label(QWidget* parent, const char* name, const char* text, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QSlider* Slider(QWidget* parent, const char* name, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    // The range starts at 1, never 0, so a slider always stands for some effect. The maximum is
    // the resolution or share the caller passes.
    slider->setRange(1, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    return slider;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text)
{
    auto* check = new QCheckBox(QString::fromLatin1(text), parent);
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

// A tab page with the check box at the top and the rest below.
QWidget* TabPage(QTabWidget* tabs, const char* name, QVBoxLayout*& layout)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(QString::fromLatin1(name));
    layout = new QVBoxLayout(page);
    // Top and bottom margins are 5 less than the side margins, which keeps the tabs low under
    // their fixed-height policy.
    layout->setContentsMargins(TabBorder, TabBorder - 5, TabBorder, TabBorder - 5);
    return page;
}

void SetChecked(QButtonGroup* group, int id)
{
    // An id with no button, such as the -1 of a record with no choice, clears the whole group
    // instead of checking anything.
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
    } else {
        // No item chosen.
        const bool exclusive = group->exclusive();
        // Exclusivity is lifted while unchecking, because an exclusive group does not let its
        // checked button be cleared. The group's earlier setting is restored afterwards.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons())
            b->setChecked(false);
        group->setExclusive(exclusive);
    }
}

}  // namespace

TSimulatorForm::TSimulatorForm(TSessionController& session, TMainThread& mainThread, const TAdapterChoices& adapters,
                               std::filesystem::path settingsFile, QWidget* parent)
    : QMainWindow(parent), FSession(session), FControls(session.Controls), FMainThread(mainThread),
      FAdapters(adapters), FSettingsFile(std::move(settingsFile))
{
    setObjectName("TSimulatorForm");
    setWindowTitle(QString::fromLatin1(MainWindowCaption));
    setWindowIcon(DrawnIcon(imLogo));
    // Lowered while the widgets are built and the stored settings loaded, and raised again only
    // once everything below is in place.
    FSession.SettingsReady = false;

    // Engine threads' calls for the main thread run in this loop.
    FPendingNotifier = new QSocketNotifier(FMainThread.PendingEvent().WaitFd(), QSocketNotifier::Read, this);
    connect(FPendingNotifier, &QSocketNotifier::activated, this, [this] {
        if (FMainThread.PendingEvent().Consume())
            FMainThread.CheckSynchronize();
    });

    FTimer = new QTimer(this);
    FTimer->setObjectName("Timer");
    // One tick per second. TimerTimer adds a sample on each tick while a session runs, and
    // RunTimeLimit is compared with the number of samples, so it counts seconds.
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TSimulatorForm::TimerTimer);
    FTimerConnections = new QTimer(this);
    FTimerConnections->setObjectName("TimerConnections");
    FTimerConnections->setInterval(500);
    // Ticks every half second, but the view is refreshed only while the connections display is
    // switched on.
    connect(FTimerConnections, &QTimer::timeout, this, [this] {
        if (acShowConnections->isChecked())
            FConnections->RefreshView();
    });

    // The update checker asks the maker's server, or the one the settings
    // name instead.
    QString updateServer = QString::fromLatin1(DefaultUpdateServer);
    try {
        TSettingsStore store(FSettingsFile);
        store.Load();
        updateServer = UpdateServer(store.Root());
    } catch (const std::exception&) {
        // An unreadable settings file is reported when the options load.
    }
    FUpdate = new TOnlineUpdate(UpdateVersionUrl(updateServer), UpdateDownloadUrl(updateServer), this);
    // The checker parents its boxes to the window but is no child of it by
    // itself: the window owns it, so it goes with the window.
    FUpdate->setParent(this);

    // The order matters: the menus and the layout place the actions, the layout hands the popup
    // menu to the graph, and ConnectHandlers needs every widget to exist.
    CreateActions();
    CreateMenus();
    CreateLayout();
    ConnectHandlers();

    // The graph and the effect chart; the chart takes the engine's effect
    // notifications for as long as it lives.
    FSession.Engine.SetChartSink(FEffectChart->Sink());

    // FillAdapterCombo fills the list under FMoving, so filling it does not count as the user
    // choosing an adapter and the charts are not cleared.
    FillAdapterCombo();
    FillRatesCombo(FControls.cmbRates);
    ControlsToWidgets();
    RefreshCounters();

    // Stored options, placement and bridge.
    TDesktopGeometry geometry;
    // Without a primary screen, the geometry keeps whatever TDesktopGeometry holds when it is
    // constructed.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->virtualGeometry();
        geometry.Desktop = {desktop.left(), desktop.top(), desktop.width(), desktop.height()};
        geometry.ScreenWidth = screen->geometry().width();
        geometry.ScreenHeight = screen->geometry().height();
    }
    // DefaultSize reads the minimum size that CreateLayout set, so it can only be asked for after
    // the layout exists.
    geometry.DesignWidth = DefaultSize().width();
    geometry.DesignHeight = DefaultSize().height();
    const TRegistrySettings stored = LoadRegistrySettings(FSettingsFile, geometry);
    FOptions = stored.Options;
    FPlacement = stored.Placement;
    FSession.BridgeSettings = stored.Bridge;
    // FStoredBridge is what closeEvent saves. UseBridgeForThisRun changes only the session's copy,
    // so a bridge meant for one run is not stored.
    FStoredBridge = stored.Bridge;
    // setChecked emits toggled only when the state changes, and the toggled handlers set the
    // visibility and FOptions. The direct calls below cover the case where the state was already
    // right.
    acShowConnections->setChecked(FOptions.DisplayConnections);
    acEffectView->setChecked(FOptions.DisplayEffectView);
    gbConnections->setVisible(FOptions.DisplayConnections);
    FConnections->SetDisplayConnections(FOptions.DisplayConnections);
    pnEffectView->setVisible(FOptions.DisplayEffectView);
    // Stored bounds are used only when both the width and the height are positive; otherwise the
    // default size from CreateLayout stays.
    if (FPlacement.Bounds.Width > 0 && FPlacement.Bounds.Height > 0)
        setGeometry(FPlacement.Bounds.Left, FPlacement.Bounds.Top, FPlacement.Bounds.Width, FPlacement.Bounds.Height);
    // Applies the loaded options to the graph, the hot key and the engine. It also resets the four
    // percentage sliders to 1 and sends their settings groups.
    ApplyWindowOptions();

    FSession.SettingsReady = true;
    UpdateActions();

    // The window becomes active: every setting goes to the engine again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only a visible window sends its settings here; before the first show, ShowAsPlaced sends
        // them.
        if (state == Qt::ApplicationActive && isVisible())
            ActivateSettings();
    });
}

TSimulatorForm::~TSimulatorForm()
{
    // When closeEvent has not run, the session is stopped here. The chart sink is detached in
    // either case, before the chart, a child widget, is destroyed along with the window.
    if (!FClosed)
        FSession.StopEmulation();
    FSession.Engine.SetChartSink(nullptr);
}

// --- creation ---

void TSimulatorForm::CreateActions()
{
    acStartStop = MakeAction(this, "acStartStop", "Start", "Start Operation");
    acStartStop->setIcon(WindowIcon(imStart));
    acLoadProfile = MakeAction(this, "acLoadProfile", "Load Profile", "Load Profile from File");
    acLoadProfile->setIcon(WindowIcon(imOpen));
    acSaveProfile = MakeAction(this, "acSaveProfile", "Save Profile", "Save Profile to File");
    acSaveProfile->setIcon(WindowIcon(imSave));
    acFilter = MakeAction(this, "acFilter", "Setup Filter", "Apply Filter");
    acFilter->setIcon(WindowIcon(imFunnel));
    acGroups = MakeAction(this, "acGroups", "Groups...");
    acOptions = MakeAction(this, "acOptions", "Options");
    acOptions->setIcon(WindowIcon(imTools));
    acBridging = MakeAction(this, "acBridging", "Bridging...");
    acBridging->setIcon(WindowIcon(imCard));
    acPresetParams =
        MakeAction(this, "acPresetParams", "Preset Parameters...", "Choose a preset combination of parameters");
    acShowConnections = MakeAction(this, "acShowConnections", "Display Connections");
    acShowConnections->setCheckable(true);
    acEffectView = MakeAction(this, "acEffectView", "Display Effect Chart", "Show effect chart");
    acEffectView->setCheckable(true);
    // Checked from the start. The constructor later sets it from the stored option, and its
    // toggled handler follows any change.
    acEffectView->setChecked(true);
    acGraphGoBack = MakeAction(this, "acGraphGoBack", "Step Backward", "Go 1 min backward");
    acGraphGoBack->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    acGraphGoForward = MakeAction(this, "acGraphGoForward", "Step Forward", "Go 1 min forward");
    acGraphGoForward->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    acGraphSave = MakeAction(this, "acGraphSave", "Save...", "Save the graph");
    acHelp = MakeAction(this, "acHelp", "Contents", "Display help");
    acHelp->setShortcut(QKeySequence(Qt::Key_F1));
    acWebSite = MakeAction(this, "acWebSite", "Web-site", "Visit web-site");
    acCheckForUpdates = MakeAction(this, "acCheckForUpdates", "Check for Updates");
    acAbout = MakeAction(this, "acAbout", "About", "Display about");
    acAbout->setIcon(DrawnIcon(imLogo));
    // Shortcuts work wherever the focus is in the window.
    for (QAction* a : {acGraphGoBack, acGraphGoForward, acHelp})
        addAction(a);

    // One action serves both start and stop. It looks at the session's state at the moment it
    // fires, so the button, the hot key and the command line all behave alike.
    connect(acStartStop, &QAction::triggered, this, [this] {
        if (FSession.Running())
            StopEmulation();
        else
            StartEmulation();
    });
    connect(acLoadProfile, &QAction::triggered, this, &TSimulatorForm::LoadProfileAction);
    connect(acSaveProfile, &QAction::triggered, this, &TSimulatorForm::SaveProfileAction);
    connect(acFilter, &QAction::triggered, this, [this] {
        TfmEditFilter::Execute(FSession.Engine, this);
        // The filter panel shows whether a filter is in force.
        FStatusPanels->update();
    });
    connect(acGroups, &QAction::triggered, this, [this] { TfmGroups::Execute(FSession.Engine, this); });
    connect(acOptions, &QAction::triggered, this, &TSimulatorForm::OptionsAction);
    connect(acBridging, &QAction::triggered, this, &TSimulatorForm::BridgingAction);
    connect(acPresetParams, &QAction::triggered, this, &TSimulatorForm::PresetsAction);
    connect(acShowConnections, &QAction::toggled, this, [this](bool on) {
        gbConnections->setVisible(on);
        FConnections->SetDisplayConnections(on);
        FOptions.DisplayConnections = on;
        UpdateActions();
    });
    connect(acEffectView, &QAction::toggled, this, [this](bool on) {
        pnEffectView->setVisible(on);
        FOptions.DisplayEffectView = on;
    });
    connect(acGraphGoBack, &QAction::triggered, this, [this] {
        // Steps back only while the history offset is below GraphHistoryLimit, which is the same
        // limit UpdateActions uses to disable the action.
        if (FGraph->HistoryOffset() < GraphHistoryLimit)
            FGraph->StepBack(GraphStep);
        UpdateActions();
    });
    connect(acGraphGoForward, &QAction::triggered, this, [this] {
        FGraph->StepForward(GraphStep);
        UpdateActions();
    });
    connect(acGraphSave, &QAction::triggered, this, &TSimulatorForm::SaveGraphAction);
    // The help URL is the maker's web site with ManualPath appended.
    connect(acHelp, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerWebSite) + ManualPath)); });
    connect(acWebSite, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerWebSite))); });
    connect(acCheckForUpdates, &QAction::triggered, this, [this] { FUpdate->CheckNow(false); });
    connect(acAbout, &QAction::triggered, this, &TSimulatorForm::AboutAction);
}

void TSimulatorForm::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(acPresetParams);
    file->addSeparator();
    file->addAction(acLoadProfile);
    file->addAction(acSaveProfile);
    QMenu* view = menuBar()->addMenu("&View");
    view->addAction(acOptions);
    view->addAction(acShowConnections);
    view->addAction(acEffectView);
    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addAction(acBridging);
    tools->addAction(acFilter);
    tools->addAction(acGroups);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(acHelp);
    help->addAction(acWebSite);
    help->addAction(acCheckForUpdates);
    help->addSeparator();
    help->addAction(acAbout);
    // Qt hides menu tooltips by default; turning them on shows the actions' hints.
    for (QMenu* m : {file, view, tools, help})
        m->setToolTipsVisible(true);

    // The graph's context menu. It must exist before CreateLayout, which hands it to the flow
    // graph.
    GraphPopupMenu = new QMenu(this);
    GraphPopupMenu->setObjectName("GraphPopupMenu");
    GraphPopupMenu->addAction(acOptions);
    GraphPopupMenu->addSeparator();
    GraphPopupMenu->addAction(acGraphGoBack);
    GraphPopupMenu->addAction(acGraphGoForward);
    GraphPopupMenu->addSeparator();
    GraphPopupMenu->addAction(acGraphSave);
}

void TSimulatorForm::CreateLayout()
{
    auto* toolBar = addToolBar("Tool Bar");
    toolBar->setObjectName("ToolBar");
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(24, 24));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Only these four actions go on the toolbar. The 70 x 46 minimum gives every text-under-icon
    // button the same size whatever its caption.
    for (QAction* a : {acLoadProfile, acSaveProfile, acFilter, acOptions}) {
        toolBar->addAction(a);
        if (QWidget* button = toolBar->widgetForAction(a))
            button->setMinimumSize(70, 46);
    }

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(6, 4, 6, 2);
    column->setSpacing(4);

    auto* pnAdapter = new QWidget(central);
    pnAdapter->setObjectName("pnAdapter");
    auto* adapterRow = new QHBoxLayout(pnAdapter);
    adapterRow->setContentsMargins(0, 4, 0, 4);
    auto* cardImage = new QLabel(pnAdapter);
    // The pixmap is taken at the window's device pixel ratio, so the 24 x 24 image is sharp on
    // dense screens.
    cardImage->setPixmap(WindowIcon(imCard).pixmap(QSize(24, 24), devicePixelRatioF()));
    cmbInterface = new QComboBox(pnAdapter);
    cmbInterface->setObjectName("cmbInterface");
    cmbInterface->setMaxVisibleItems(20);
    cmbInterface->setMinimumWidth(200);
    cmbInterface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cmbInterface->setToolTip("Network adapter");
    btStart = new QToolButton(pnAdapter);
    btStart->setObjectName("btStart");
    // The button takes its text, icon, tooltip and enabled state from acStartStop, so
    // SessionRunning and UpdateActions update it through the action.
    btStart->setDefaultAction(acStartStop);
    btStart->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btStart->setMinimumSize(78, 27);
    btStart->setIconSize(QSize(16, 16));
    btStart->setFocusPolicy(Qt::StrongFocus);
    adapterRow->addWidget(cardImage);
    adapterRow->addWidget(cmbInterface, 1);
    adapterRow->addWidget(btStart);
    column->addWidget(pnAdapter);

    PageControl = new QTabWidget(central);
    PageControl->setObjectName("PageControl");
    PageControl->addTab(CreateTransferTab(), "Transfer");
    PageControl->addTab(CreateLatencyTab(), "Latency");
    PageControl->addTab(CreateLossTab(), "Packet Loss");
    PageControl->addTab(CreateDuplicationTab(), "Duplication");
    PageControl->addTab(CreateReorderingTab(), "Reordering");
    PageControl->addTab(CreateCorruptionTab(), "Corruption");
    PageControl->addTab(CreateBlockingTab(), "Port Blocking");
    PageControl->addTab(CreateCaptureTab(), "Capture");
    // The fixed height keeps the tabs at their own size, so any extra height goes to the splitter
    // below.
    PageControl->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Every tab stays visible: the window is never narrower than the tabs.
    PageControl->setUsesScrollButtons(false);
    column->addWidget(PageControl);

    spTop = new QSplitter(Qt::Vertical, central);
    spTop->setObjectName("spTop");
    // No pane can be dragged down to nothing. Each keeps the minimum set on it: 96 for the effect
    // view, 80 for the graph widget and 86 for the connections.
    spTop->setChildrenCollapsible(false);
    pnEffectView = new QWidget(spTop);
    pnEffectView->setObjectName("pnEffectView");
    pnEffectView->setMinimumHeight(96);
    auto* effectLayout = new QVBoxLayout(pnEffectView);
    effectLayout->setContentsMargins(0, 0, 0, 0);
    FEffectChart = CreateEffectChart(pnEffectView);
    effectLayout->addWidget(FEffectChart->Widget());

    gbChart = new QGroupBox("Network Flow", spTop);
    gbChart->setObjectName("gbChart");
    auto* chartLayout = new QVBoxLayout(gbChart);
    chartLayout->setContentsMargins(6, 6, 6, 6);
    FGraph = CreateFlowGraph(gbChart, GraphPopupMenu);
    chartLayout->addWidget(FGraph->Widget());
    FGraph->Widget()->setMinimumHeight(80);

    gbConnections = new QGroupBox("Established Connections", spTop);
    gbConnections->setObjectName("gbConnections");
    auto* connectionsLayout = new QVBoxLayout(gbConnections);
    connectionsLayout->setContentsMargins(6, 6, 6, 6);
    FConnections = new TConnectionsView(gbConnections);
    FConnections->setObjectName("ConnectionsView");
    connectionsLayout->addWidget(FConnections);
    gbConnections->setMinimumHeight(86);

    spTop->addWidget(pnEffectView);
    spTop->addWidget(gbChart);
    spTop->addWidget(gbConnections);
    // Only the chart group (index 1) grows or shrinks with the window; the effect view and the
    // connections keep their heights.
    spTop->setStretchFactor(0, 0);
    spTop->setStretchFactor(1, 1);
    spTop->setStretchFactor(2, 0);
    spTop->setSizes({96, 220, 86});
    column->addWidget(spTop, 1);
    setCentralWidget(central);

    // The panels read the engine's state and the capture check box through this callback. The
    // window calls update() on them after a filter, capture or settings change so they read it
    // again.
    FStatusPanels = new TStatusPanels(this, [this] {
        return ReadStatusConditions(FSession.Engine, cbEnableCapture && cbEnableCapture->isChecked());
    });
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(true);
    // Permanent: hints shown in the bar never hide the panels.
    bar->addPermanentWidget(FStatusPanels, 1);
    setStatusBar(bar);

    // The minimum is the design's, or what the tabs and the status bar need
    // in the user's font, whichever is larger.
    const int needed = std::max(PageControl->tabBar()->sizeHint().width() + 2 * column->contentsMargins().left() + 8,
                                FStatusPanels->minimumSizeHint().width() + 24);
    // The width floor is the larger of MinimumWidth and the width computed above. For example, a
    // tab bar hint of 580 with a left margin of 6 needs 580 + 12 + 8 = 600, so 608 stays. The
    // height floor is the larger of MinimumHeight and the layout's own minimum.
    setMinimumSize(std::max(MinimumWidth, needed), std::max(MinimumHeight, minimumSizeHint().height()));
    // Must follow setMinimumSize, since DefaultSize is computed from the minimum.
    resize(DefaultSize());
}

QWidget* TSimulatorForm::CreateTransferTab()
{
    QVBoxLayout* layout;
    tsTransferRate = TabPage(PageControl, "tsTransferRate", layout);
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* gbSpeedLimit = new QGroupBox("Speed Limit", tsTransferRate);
    gbSpeedLimit->setObjectName("gbSpeedLimit");
    auto* speedRow = new QHBoxLayout(gbSpeedLimit);
    cmbRates = new QComboBox(gbSpeedLimit);
    cmbRates->setObjectName("cmbRates");
    cmbRates->setMaxVisibleItems(20);
    cmbRates->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // At least 16 characters wide, whatever the rate names, so the combo does not resize when the
    // rates change.
    cmbRates->setMinimumContentsLength(16);
    cmbRates->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btEditRates = new QToolButton(gbSpeedLimit);
    btEditRates->setObjectName("btEditRates");
    btEditRates->setText("...");
    btEditRates->setToolTip("Customise Transfer Rates");
    btEditRates->setFocusPolicy(Qt::StrongFocus);
    speedRow->addWidget(cmbRates, 1);
    speedRow->addWidget(btEditRates);
    left->addWidget(gbSpeedLimit);
    left->addWidget(RadioGroup(tsTransferRate, "rgDirection", "Traffic Direction", {"Incoming", "Outgoing", "Both"}, 3,
                               rgDirection));
    left->addStretch(1);
    auto* gbInfo = new QGroupBox("Information", tsTransferRate);
    gbInfo->setObjectName("gbInfo");
    auto* infoLayout = new QVBoxLayout(gbInfo);
    ListViewStats = new QTreeWidget(gbInfo);
    ListViewStats->setObjectName("ListViewStats");
    ListViewStats->setColumnCount(2);
    ListViewStats->setHeaderHidden(true);
    ListViewStats->setRootIsDecorated(false);
    ListViewStats->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewStats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewStats->setColumnWidth(0, 136);
    ListViewStats->setUniformRowHeights(true);
    ListViewStats->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListViewStats->header()->setStretchLastSection(true);
    QFontMetrics metrics(ListViewStats->font());
    // The first column is 136 pixels or the width of the first caption plus 12, whichever is
    // larger.
    ListViewStats->setColumnWidth(0, std::max(136, metrics.horizontalAdvance(CounterCaptions[0]) + 12));
    // The six items are created once. RefreshCounters changes only their second column and finds
    // them by index, so their order must match its values. The fixed height below is then six rows
    // plus frame and 4 pixels: rows of 18 with a 1-pixel frame give 18*6 + 2 + 4 = 114.
    for (const char* caption : CounterCaptions)
        new QTreeWidgetItem(ListViewStats, {QString::fromLatin1(caption), "0"});
    // Exactly the six rows: the tab is no taller than its content.
    ListViewStats->setFixedHeight(ListViewStats->sizeHintForRow(0) * 6 + 2 * ListViewStats->frameWidth() + 4);
    infoLayout->addWidget(ListViewStats);
    infoLayout->addStretch(1);
    row->addLayout(left, 1);
    row->addWidget(gbInfo, 1);
    layout->addLayout(row);
    return tsTransferRate;
}

QWidget* TSimulatorForm::CreateLatencyTab()
{
    QVBoxLayout* layout;
    tsLatency = TabPage(PageControl, "tsLatency", layout);
    cbEnableLatency = CheckBox(tsLatency, "cbEnableLatency", "Enable Latency");
    layout->addWidget(cbEnableLatency);
    auto* row = new QHBoxLayout;
    auto* types = RadioGroup(tsLatency, "rgDelaySettings", "Delay Type", {"Fixed", "Random"}, 1, rgDelaySettings);
    row->addWidget(types);
    auto* box = new QGroupBox("Delay Settings", tsLatency);
    box->setObjectName("gbDelaySettings");
    auto* grid = new QGridLayout(box);
    lbApplyDelayOn = Label(box, "lbApplyDelayOn", "");
    lbApplyDelayOn->setAlignment(Qt::AlignCenter);
    // The share of delayed packets, from 1 to MaxLatencyShare; RefreshLabels shows it as a
    // percentage above the slider.
    tbLatency = Slider(box, "tbLatency", MaxLatencyShare);
    tbLatency->setSingleStep(1);
    tbLatency->setPageStep(10);
    tbLatency->setTickInterval(10);
    udDelayFrom = SpinBox(box, "udDelayFrom", 0, MaxDelay, 10);
    leDelayFromLabel = Label(box, "leDelayFromLabel", "Delay (ms)", udDelayFrom);
    udDelayTo = SpinBox(box, "udDelayTo", 0, MaxDelay, 10);
    leDelayToLabel = Label(box, "leDelayToLabel", "Delay to (ms)", udDelayTo);
    udLatencyCorrelation = SpinBox(box, "udLatencyCorrelation", 0, MaxLatencyCorrelation, 5);
    leLatencyCorrelationLabel = Label(box, "leLatencyCorrelationLabel", "Correlation, %", udLatencyCorrelation);
    // Six grid columns: rows 0 and 1 span all six, and row 2 alternates labels and spin boxes,
    // with only the spin boxes' columns stretching.
    grid->addWidget(lbApplyDelayOn, 0, 0, 1, 6);
    grid->addWidget(tbLatency, 1, 0, 1, 6);
    grid->addWidget(leDelayFromLabel, 2, 0);
    grid->addWidget(udDelayFrom, 2, 1);
    grid->addWidget(leDelayToLabel, 2, 2);
    grid->addWidget(udDelayTo, 2, 3);
    grid->addWidget(leLatencyCorrelationLabel, 2, 4);
    grid->addWidget(udLatencyCorrelation, 2, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);
    row->addWidget(box, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    return tsLatency;
}

QWidget* TSimulatorForm::CreateLossTab()
{
    QVBoxLayout* layout;
    tsPacketLoss = TabPage(PageControl, "tsPacketLoss", layout);
    cbEnableLoss = CheckBox(tsPacketLoss, "cbEnableLoss", "Enable Packet Loss");
    layout->addWidget(cbEnableLoss);
    auto* row = new QHBoxLayout;
    row->addWidget(RadioGroup(tsPacketLoss, "rgLossType", "Loss Type", {"Percentage", "Fixed number"}, 1, rgLossType));
    auto* box = new QGroupBox("Loss", tsPacketLoss);
    box->setObjectName("gbPacketLoss");
    auto* grid = new QGridLayout(box);
    lbLossPercent = Label(box, "lbLossPercent", "");
    lbLossPercent->setAlignment(Qt::AlignCenter);
    tbPacketLoss = Slider(box, "tbPacketLoss", DefaultPercentageResolution);
    // The sequential-loss limits start at 1. ApplyBurstRule enables them only for percentage loss.
    udLossLo = SpinBox(box, "udLossLo", 1, MaxBurstOrGap, 1);
    leLossLoLabel = Label(box, "leLossLoLabel", "Sequential loss, from", udLossLo);
    udLossHi = SpinBox(box, "udLossHi", 1, MaxBurstOrGap, 1);
    leLossHiLabel = Label(box, "leLossHiLabel", "Sequential loss, to", udLossHi);
    grid->addWidget(lbLossPercent, 0, 0, 1, 4);
    grid->addWidget(tbPacketLoss, 1, 0, 1, 4);
    grid->addWidget(leLossLoLabel, 2, 0);
    grid->addWidget(udLossLo, 2, 1);
    grid->addWidget(leLossHiLabel, 2, 2);
    grid->addWidget(udLossHi, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    row->addWidget(box, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    return tsPacketLoss;
}

QWidget* TSimulatorForm::CreateDuplicationTab()
{
    QVBoxLayout* layout;
    tsDuplication = TabPage(PageControl, "tsDuplication", layout);
    cbEnableDuplication = CheckBox(tsDuplication, "cbEnableDuplication", "Enable Duplication");
    layout->addWidget(cbEnableDuplication);
    auto* row = new QHBoxLayout;
    row->addWidget(RadioGroup(tsDuplication, "rgDuplicationType", "Duplication Type", {"Percentage", "Fixed number"}, 1,
                              rgDuplicationType));
    auto* box = new QGroupBox("Duplication", tsDuplication);
    box->setObjectName("gbDuplication");
    auto* column = new QVBoxLayout(box);
    lbDuplication = Label(box, "lbDuplication", "");
    lbDuplication->setAlignment(Qt::AlignCenter);
    tbDuplication = Slider(box, "tbDuplication", DefaultPercentageResolution);
    column->addWidget(lbDuplication);
    column->addWidget(tbDuplication);
    column->addStretch(1);
    row->addWidget(box, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    return tsDuplication;
}

QWidget* TSimulatorForm::CreateReorderingTab()
{
    QVBoxLayout* layout;
    tsReordering = TabPage(PageControl, "tsReordering", layout);
    cbEnableReordering = CheckBox(tsReordering, "cbEnableReordering", "Enable Packet Reordering");
    layout->addWidget(cbEnableReordering);
    auto* box = new QGroupBox("Packet Reordering", tsReordering);
    box->setObjectName("gbReordering");
    auto* grid = new QGridLayout(box);
    lbReordering = Label(box, "lbReordering", "");
    lbReordering->setAlignment(Qt::AlignCenter);
    tbReordering = Slider(box, "tbReordering", DefaultPercentageResolution);
    udReorderingGap = SpinBox(box, "udReorderingGap", 1, MaxBurstOrGap, 1);
    grid->addWidget(lbReordering, 0, 0, 1, 3);
    grid->addWidget(tbReordering, 1, 0, 1, 3);
    grid->addWidget(Label(box, "leReorderingGapLabel", "Gap (packets)", udReorderingGap), 2, 0);
    grid->addWidget(udReorderingGap, 2, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(box);
    layout->addStretch(1);
    return tsReordering;
}

QWidget* TSimulatorForm::CreateCorruptionTab()
{
    QVBoxLayout* layout;
    tsCorruption = TabPage(PageControl, "tsCorruption", layout);
    cbCorruption = CheckBox(tsCorruption, "cbCorruption", "Enable Packet Corruption");
    layout->addWidget(cbCorruption);
    auto* box = new QGroupBox("Corruption", tsCorruption);
    box->setObjectName("gbCorruption");
    auto* grid = new QGridLayout(box);
    rgCorrupt = new QButtonGroup(box);
    rbCorruptPercent = new QRadioButton("Percentage of packets", box);
    rbCorruptPercent->setObjectName("rbCorruptPercent");
    rbCorruptBitRate = new QRadioButton("Bit error rate (BER)", box);
    rbCorruptBitRate->setObjectName("rbCorruptBitRate");
    rbCorruptBitRatio = new QRadioButton("Bit error ratio (BER)", box);
    rbCorruptBitRatio->setObjectName("rbCorruptBitRatio");
    // The button ids are the record's corruption kinds, so checkedId can be stored straight in
    // rbCorrupt and compared with CorruptPercent and the others.
    rgCorrupt->addButton(rbCorruptPercent, CorruptPercent);
    rgCorrupt->addButton(rbCorruptBitRate, CorruptBitRate);
    rgCorrupt->addButton(rbCorruptBitRatio, CorruptBitRatio);
    tbCorruption = Slider(box, "tbCorruption", CorruptionResolution);
    lbCorruption = Label(box, "lbCorruption", "");
    lbCorruption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label is sized for its text at 100.0%, so the slider beside it does not move as the
    // value changes.
    lbCorruption->setMinimumWidth(QFontMetrics(lbCorruption->font()).horizontalAdvance("Corrupt 100.0% packets") + 4);
    leCorruptBerValue = new QLineEdit(box);
    leCorruptBerValue->setObjectName("leCorruptBerValue");
    leCorruptBerValueLabel = Label(box, "leCorruptBerValueLabel", "", leCorruptBerValue);
    cmbCorruptBerUnit = new QComboBox(box);
    cmbCorruptBerUnit->setObjectName("cmbCorruptBerUnit");
    // The record's cmbCorruptBerUnit stores the index in this order.
    cmbCorruptBerUnit->addItems({"per second", "per minute", "per hour"});
    grid->addWidget(rbCorruptPercent, 0, 0);
    grid->addWidget(tbCorruption, 0, 1, 1, 2);
    grid->addWidget(lbCorruption, 0, 3);
    grid->addWidget(rbCorruptBitRate, 1, 0);
    grid->addWidget(leCorruptBerValueLabel, 1, 1);
    grid->addWidget(leCorruptBerValue, 1, 2);
    grid->addWidget(cmbCorruptBerUnit, 1, 3);
    grid->addWidget(rbCorruptBitRatio, 2, 0);
    grid->setColumnStretch(2, 1);
    layout->addWidget(box);
    layout->addStretch(1);
    return tsCorruption;
}

QWidget* TSimulatorForm::CreateBlockingTab()
{
    QVBoxLayout* layout;
    tsBlocking = TabPage(PageControl, "tsBlocking", layout);
    cbBlocking = CheckBox(tsBlocking, "cbBlocking", "Enable Port Blocking");
    layout->addWidget(cbBlocking);
    leBlocking = new QLineEdit(tsBlocking);
    leBlocking->setObjectName("leBlocking");
    leBlocking->setPlaceholderText("e.g. 135-139, u161, t445 (press Enter to apply)");
    layout->addWidget(Label(tsBlocking, "leBlockingLabel", "List of Ports", leBlocking));
    layout->addWidget(leBlocking);
    layout->addStretch(1);
    return tsBlocking;
}

QWidget* TSimulatorForm::CreateCaptureTab()
{
    QVBoxLayout* layout;
    tsCaptureFile = TabPage(PageControl, "tsCaptureFile", layout);
    cbEnableCapture = CheckBox(tsCaptureFile, "cbEnableCapture", "Enable Packet Capture");
    layout->addWidget(cbEnableCapture);
    auto* box = new QGroupBox("Write to Capture File", tsCaptureFile);
    box->setObjectName("gbCaptureFile");
    auto* grid = new QGridLayout(box);
    // Each file row has a caption, the edit spanning three columns, and a browse button that
    // writes its chosen path into that same edit.
    auto fileRow = [&](int row, const char* caption, const char* name, QLineEdit*& edit) {
        edit = new QLineEdit(box);
        edit->setObjectName(QString::fromLatin1(name));
        auto* browse = new QToolButton(box);
        browse->setObjectName(QString::fromLatin1(name) + "Button");
        browse->setText("...");
        browse->setToolTip("Browse");
        browse->setFocusPolicy(Qt::StrongFocus);
        grid->addWidget(Label(box, "", caption, edit), row, 0);
        grid->addWidget(edit, row, 1, 1, 3);
        grid->addWidget(browse, row, 4);
        QLineEdit* target = edit;
        connect(browse, &QToolButton::clicked, this, [this, target] { CaptureBrowse(target); });
    };
    fileRow(0, "Before processing", "beCaptureBefore", beCaptureBefore);
    fileRow(1, "After processing", "beCaptureAfter", beCaptureAfter);
    cmbCaptureMode = new QComboBox(box);
    cmbCaptureMode->setObjectName("cmbCaptureMode");
    cmbCaptureMode->addItems({"Overwrite", "Append", "Rename"});
    // Steps of 8 within MinSnapLen..MaxSnapLen, with digit grouping shown for large values.
    udSnapLen = SpinBox(box, "udSnapLen", MinSnapLen, MaxSnapLen, 8);
    udSnapLen->setGroupSeparatorShown(true);
    grid->addWidget(Label(box, "", "Session write mode", cmbCaptureMode), 2, 0);
    grid->addWidget(cmbCaptureMode, 2, 1);
    grid->addWidget(Label(box, "leSnapLenLabel", "Packet size limit", udSnapLen), 2, 2, Qt::AlignRight);
    grid->addWidget(udSnapLen, 2, 3, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(box);
    layout->addStretch(1);
    return tsCaptureFile;
}

// --- change handlers: each moves its value into the controls record and
// applies its settings group ---

void TSimulatorForm::ConnectHandlers()
{
    // Ignored while the list is being refilled. A real change of adapter stores the index and
    // clears both charts, which then start over for the new adapter.
    connect(cmbInterface, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (FMoving)
            return;
        FSession.AdapterIndex = index;
        FGraph->Clear();
        FEffectChart->Clear();
        UpdateActions();
    });
    // activated fires only on the user's choice, never on setCurrentIndex, so refilling the combo
    // cannot trigger this handler.
    connect(cmbRates, &QComboBox::activated, this, [this](int index) {
        FControls.cmbRates = index;
        UpdateSettings(sgRate);
    });
    connect(btEditRates, &QToolButton::clicked, this, &TSimulatorForm::EditRatesAction);
    // idClicked comes only from clicks, not from setChecked, so loading the record into the group
    // sends nothing.
    connect(rgDirection, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rgDirection = id;
        UpdateSettings(sgRate);
    });

    // A shared handler for the tab check boxes. It stores the state through the member pointer,
    // enables or disables the rest of the tab, and sends the tab's group; -1 (capture) sends
    // nothing.
    auto tabCheck = [this](QCheckBox* check, QWidget* tab, bool TEffectControls::*field, int group) {
        // Connected to clicked rather than toggled, so setChecked in ControlsToWidgets does not
        // come through here.
        connect(check, &QCheckBox::clicked, this, [this, check, tab, field, group](bool on) {
            FControls.*field = on;
            ApplyTabRule(tab, check);
            if (group >= 0)
                UpdateSettings(static_cast<std::uint8_t>(group));
        });
    };
    tabCheck(cbEnableLatency, tsLatency, &TEffectControls::cbEnableLatency, sgLatency);
    tabCheck(cbEnableLoss, tsPacketLoss, &TEffectControls::cbEnableLoss, sgLoss);
    tabCheck(cbEnableDuplication, tsDuplication, &TEffectControls::cbEnableDuplication, sgDuplication);
    tabCheck(cbEnableReordering, tsReordering, &TEffectControls::cbEnableReordering, sgReordering);
    tabCheck(cbCorruption, tsCorruption, &TEffectControls::cbCorruption, sgCorruption);
    // The port text is taken along with the state, so switching blocking on sends whatever is
    // typed, even without Enter.
    connect(cbBlocking, &QCheckBox::clicked, this, [this](bool on) {
        FControls.cbBlocking = on;
        FControls.leBlocking = leBlocking->text().toStdString();
        ApplyTabRule(tsBlocking, cbBlocking);
        UpdateSettings(sgBlocking);
    });
    tabCheck(cbEnableCapture, tsCaptureFile, &TEffectControls::cbEnableCapture, -1);
    // A second handler on the capture box repaints the status panels, which show the capture state
    // through their callback.
    connect(cbEnableCapture, &QCheckBox::clicked, this, [this] { FStatusPanels->update(); });

    // Radio groups.
    connect(rgDelaySettings, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rgDelaySettings = id;
        // RefreshLabels also shows or hides the "to" delay and the correlation, which exist only
        // for random delay.
        RefreshLabels();
        UpdateSettings(sgLatency);
    });
    connect(rgLossType, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rgLossType = id;
        // The burst limits depend on the loss type, so their rule runs before the group is sent.
        ApplyBurstRule();
        RefreshLabels();
        UpdateSettings(sgLoss);
    });
    connect(rgDuplicationType, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rgDuplicationType = id;
        RefreshLabels();
        UpdateSettings(sgDuplication);
    });
    connect(rgCorrupt, &QButtonGroup::idClicked, this, [this](int id) {
        FControls.rbCorrupt = id;
        // The rule swaps the enabled fields and the value's caption for the new kind. BerCheck
        // then checks the text against that kind and empties the stored value if it fails, before
        // the group is sent.
        ApplyCorruptionRule();
        BerCheck();
        UpdateSettings(sgCorruption);
    });

    // Sliders and numbers.
    auto number = [this](auto* widget, int TEffectControls::*field, int group) {
        using TWidget = std::remove_pointer_t<decltype(widget)>;
        // Works for both QSlider and QSpinBox, which both have valueChanged(int). valueChanged
        // also fires on setValue, so FMoving keeps record loads and slider resets from writing
        // back or sending. Group -1 (snap length) only stores the value.
        connect(widget, &TWidget::valueChanged, this, [this, field, group](int value) {
            if (FMoving)
                return;
            FControls.*field = value;
            RefreshLabels();
            if (group >= 0)
                UpdateSettings(static_cast<std::uint8_t>(group));
        });
    };
    number(tbLatency, &TEffectControls::tbLatency, sgLatency);
    number(udDelayFrom, &TEffectControls::udDelayFrom, sgLatency);
    number(udDelayTo, &TEffectControls::udDelayTo, sgLatency);
    number(udLatencyCorrelation, &TEffectControls::udLatencyCorrelation, sgLatency);
    number(tbPacketLoss, &TEffectControls::tbPacketLoss, sgLoss);
    number(udLossLo, &TEffectControls::udLossLo, sgLoss);
    number(udLossHi, &TEffectControls::udLossHi, sgLoss);
    number(tbDuplication, &TEffectControls::tbDuplication, sgDuplication);
    number(tbReordering, &TEffectControls::tbReordering, sgReordering);
    number(udReorderingGap, &TEffectControls::udReorderingGap, sgReordering);
    number(tbCorruption, &TEffectControls::tbCorruption, sgCorruption);
    number(udSnapLen, &TEffectControls::udSnapLen, -1);

    connect(cmbCorruptBerUnit, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (FMoving)
            return;
        FControls.cmbCorruptBerUnit = index;
        UpdateSettings(sgCorruption);
    });
    // The text is checked on every edit. Invalid text empties the record's value but sends
    // nothing, so the engine keeps the last valid value while the user types through intermediate
    // forms.
    connect(leCorruptBerValue, &QLineEdit::textChanged, this, [this] {
        if (FMoving)
            return;
        BerCheck();
    });
    // The port list goes to the engine only on Enter (or the check box).
    connect(leBlocking, &QLineEdit::returnPressed, this, [this] {
        FControls.leBlocking = leBlocking->text().toStdString();
        UpdateSettings(sgBlocking);
    });

    // Capture: read only when a session starts.
    connect(beCaptureBefore, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Capture fields only update the record; they have no settings group to send.
        if (!FMoving)
            FControls.beCaptureBefore = text.toStdString();
    });
    connect(beCaptureAfter, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!FMoving)
            FControls.beCaptureAfter = text.toStdString();
    });
    connect(cmbCaptureMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!FMoving)
            FControls.cmbCaptureMode = index;
    });
}

// For example, with a minimum of 608 x 544 the default size is max(610, 608) by max(548, 704), or
// 610 x 704.
QSize TSimulatorForm::DefaultSize() const
{
    // Room for a graph of a useful height beside the minimum.
    return {std::max(DesignWidth, minimumWidth()), std::max(DesignHeight, minimumHeight() + 160)};
}

// --- rules and labels ---

void TSimulatorForm::ApplyTabRule(QWidget* tab, QCheckBox* check)
{
    // Direct children suffice: a disabled group box disables what it holds.
    const bool on = check->isChecked();
    // Each tab change also runs the burst and corruption rules again, because enabling the tab's
    // widgets wholesale would otherwise switch on fields those rules keep off.
    for (QWidget* w : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != check)
            w->setEnabled(on);
    ApplyBurstRule();
    ApplyCorruptionRule();
}

void TSimulatorForm::ApplyAllTabRules()
{
    // Used after the record is loaded into the widgets, when no click handler has run to apply the
    // rules one tab at a time.
    ApplyTabRule(tsLatency, cbEnableLatency);
    ApplyTabRule(tsPacketLoss, cbEnableLoss);
    ApplyTabRule(tsDuplication, cbEnableDuplication);
    ApplyTabRule(tsReordering, cbEnableReordering);
    ApplyTabRule(tsCorruption, cbCorruption);
    ApplyTabRule(tsBlocking, cbBlocking);
    ApplyTabRule(tsCaptureFile, cbEnableCapture);
}

void TSimulatorForm::ApplyBurstRule()
{
    // The sequential-loss limits apply only to percentage loss, and only while loss is on;
    // checkedId is -1 when no type is chosen, which also switches them off.
    const bool on = cbEnableLoss->isChecked() && rgLossType->checkedId() == EffectPercentage;
    for (QWidget* w : {static_cast<QWidget*>(leLossLoLabel), static_cast<QWidget*>(udLossLo),
                       static_cast<QWidget*>(leLossHiLabel), static_cast<QWidget*>(udLossHi)})
        w->setEnabled(on);
}

void TSimulatorForm::ApplyCorruptionRule()
{
    const bool on = cbCorruption->isChecked();
    const int kind = rgCorrupt->checkedId();
    // The slider serves the percentage kind, the text field both bit-error kinds, and the unit
    // combo only the rate kind. With CorruptBitRatio, for example, the text field is on and the
    // unit is off.
    tbCorruption->setEnabled(on && kind == CorruptPercent);
    lbCorruption->setEnabled(on && kind == CorruptPercent);
    leCorruptBerValue->setEnabled(on && (kind == CorruptBitRate || kind == CorruptBitRatio));
    leCorruptBerValueLabel->setEnabled(leCorruptBerValue->isEnabled());
    cmbCorruptBerUnit->setEnabled(on && kind == CorruptBitRate);
    // The percentage kind, or no kind, leaves the caption empty.
    leCorruptBerValueLabel->setText(kind == CorruptBitRate    ? "Number of bit errors:"
                                    : kind == CorruptBitRatio ? "Error ratio, e.g. 10e-7:"
                                                              : "");
}

bool TSimulatorForm::TakeBerValue()
{
    const bool valid = BerValueValid(rgCorrupt->checkedId(), leCorruptBerValue->text());
    // A refused value never enters the record: no later update (the
    // window's activation, a change of kind) can hand it over; an empty
    // value means no bit errors.
    FControls.leCorruptBerValue = valid ? leCorruptBerValue->text().toStdString() : std::string();
    QPalette palette = leCorruptBerValue->palette();
    // Invalid text gets a red background; valid text gets the application palette's base colour
    // back, which undoes an earlier red.
    palette.setColor(QPalette::Base,
                     valid ? QApplication::palette(leCorruptBerValue).color(QPalette::Base) : QColor(255, 96, 96));
    leCorruptBerValue->setPalette(palette);
    leCorruptBerValue->setProperty("invalid", !valid);
    return valid;
}

bool TSimulatorForm::BerCheck()
{
    const bool valid = TakeBerValue();
    // Only a value that passes is sent, so an invalid entry never reaches the engine through this
    // path.
    if (valid)
        UpdateSettings(sgCorruption);
    return valid;
}

void TSimulatorForm::RefreshLabels()
{
    // For example, a slider at 25 gives "Simulate latency for 25% of packets".
    lbApplyDelayOn->setText(QString::asprintf("Simulate latency for %u%% of packets", tbLatency->value()));
    const bool random = rgDelaySettings->checkedId() == LatencyRandom;
    leDelayFromLabel->setText(random ? "Delay from (ms)" : "Delay (ms)");
    for (QWidget* w : {static_cast<QWidget*>(leDelayToLabel), static_cast<QWidget*>(udDelayTo),
                       static_cast<QWidget*>(leLatencyCorrelationLabel), static_cast<QWidget*>(udLatencyCorrelation)})
        w->setVisible(random);

    const TPercentageResolutions& r = FOptions.Resolutions;
    // The loss and duplication captions follow their type: a fixed-number wording built from the
    // slider's value, or a percentage scaled by the resolution from the options.
    lbLossPercent->setText(rgLossType->checkedId() == EffectFixedNumber
                               ? FixedNumberLabel("Lose every %d%s packet", tbPacketLoss->value())
                               : PercentLabel("Loss %1.", tbPacketLoss->value(), r.Loss));
    lbDuplication->setText(rgDuplicationType->checkedId() == EffectFixedNumber
                               ? FixedNumberLabel("Duplicate every %d%s packet", tbDuplication->value())
                               : PercentLabel("Duplicate %1.", tbDuplication->value(), r.Duplication));
    lbReordering->setText(PercentLabel("Reorder %1.", tbReordering->value(), r.Reordering));
    char corruption[64];
    // tbCorruption counts tenths of a percent, so 25 gives "Corrupt 2.5% packets" before
    // LocaliseDecimal adjusts the decimal point.
    std::snprintf(corruption, sizeof corruption, "Corrupt %1.1f%% packets", tbCorruption->value() / 10.0);
    lbCorruption->setText(LocaliseDecimal(corruption));
}

// --- moving values ---

void TSimulatorForm::ControlsToWidgets()
{
    // While FMoving is set, each change handler returns at once, so setting the widgets one by one
    // neither rewrites the record nor sends settings.
    FMoving = true;
    const TEffectControls& c = FControls;
    FillRatesCombo(c.cmbRates);
    // A profile may have named an adapter the list had left out, which the
    // load put into the session's list (and the choices): show it.
    bool sameAdapters = cmbInterface->count() == static_cast<int>(FAdapters.Labels.size());
    // The list is rebuilt only when the count or any label differs from the choices, for example
    // when a profile added a fifth adapter to four.
    for (int i = 0; sameAdapters && i < cmbInterface->count(); ++i)
        sameAdapters = cmbInterface->itemText(i).toStdString() == FAdapters.Labels[static_cast<std::size_t>(i)];
    if (!sameAdapters) {
        cmbInterface->clear();
        for (const std::string& label : FAdapters.Labels)
            cmbInterface->addItem(WindowIcon(imCard), QString::fromStdString(label));
    }
    cmbInterface->setCurrentIndex(FSession.AdapterIndex);
    SetChecked(rgDirection, c.rgDirection);
    cbEnableLatency->setChecked(c.cbEnableLatency);
    SetChecked(rgDelaySettings, c.rgDelaySettings);
    udDelayFrom->setValue(c.udDelayFrom);
    udDelayTo->setValue(c.udDelayTo);
    tbLatency->setValue(c.tbLatency);
    udLatencyCorrelation->setValue(c.udLatencyCorrelation);
    cbEnableLoss->setChecked(c.cbEnableLoss);
    tbPacketLoss->setValue(c.tbPacketLoss);
    SetChecked(rgLossType, c.rgLossType);
    udLossLo->setValue(c.udLossLo);
    udLossHi->setValue(c.udLossHi);
    cbEnableDuplication->setChecked(c.cbEnableDuplication);
    tbDuplication->setValue(c.tbDuplication);
    SetChecked(rgDuplicationType, c.rgDuplicationType);
    cbEnableReordering->setChecked(c.cbEnableReordering);
    tbReordering->setValue(c.tbReordering);
    udReorderingGap->setValue(c.udReorderingGap);
    cbCorruption->setChecked(c.cbCorruption);
    SetChecked(rgCorrupt, c.rbCorrupt);
    tbCorruption->setValue(c.tbCorruption);
    leCorruptBerValue->setText(QString::fromStdString(c.leCorruptBerValue));
    cmbCorruptBerUnit->setCurrentIndex(c.cmbCorruptBerUnit);
    cbBlocking->setChecked(c.cbBlocking);
    leBlocking->setText(QString::fromStdString(c.leBlocking));
    cbEnableCapture->setChecked(c.cbEnableCapture);
    beCaptureBefore->setText(QString::fromStdString(c.beCaptureBefore));
    beCaptureAfter->setText(QString::fromStdString(c.beCaptureAfter));
    cmbCaptureMode->setCurrentIndex(c.cmbCaptureMode);
    udSnapLen->setValue(c.udSnapLen);
    FMoving = false;
    // The widgets hold their values within their ranges; the record follows.
    WidgetsToControls();
    // The enable rules, labels, actions and status panels are refreshed here, because the handlers
    // that normally update them were muted during the move.
    ApplyAllTabRules();
    RefreshLabels();
    UpdateActions();
    FStatusPanels->update();
}

void TSimulatorForm::WidgetsToControls()
{
    // Every value is read back as the widget holds it, so values clamped to a range and an
    // unchecked group (-1 from checkedId) also reach the record.
    TEffectControls& c = FControls;
    c.cmbRates = cmbRates->currentIndex();
    c.rgDirection = rgDirection->checkedId();
    c.cbEnableLatency = cbEnableLatency->isChecked();
    c.rgDelaySettings = rgDelaySettings->checkedId();
    c.udDelayFrom = udDelayFrom->value();
    c.udDelayTo = udDelayTo->value();
    c.tbLatency = tbLatency->value();
    c.udLatencyCorrelation = udLatencyCorrelation->value();
    c.cbEnableLoss = cbEnableLoss->isChecked();
    c.tbPacketLoss = tbPacketLoss->value();
    c.rgLossType = rgLossType->checkedId();
    c.udLossLo = udLossLo->value();
    c.udLossHi = udLossHi->value();
    c.cbEnableDuplication = cbEnableDuplication->isChecked();
    c.tbDuplication = tbDuplication->value();
    c.rgDuplicationType = rgDuplicationType->checkedId();
    c.cbEnableReordering = cbEnableReordering->isChecked();
    c.tbReordering = tbReordering->value();
    c.udReorderingGap = udReorderingGap->value();
    c.cbCorruption = cbCorruption->isChecked();
    c.rbCorrupt = rgCorrupt->checkedId();
    c.tbCorruption = tbCorruption->value();
    // TakeBerValue stores the text only when it is valid for the current kind, otherwise an empty
    // string, and colours the field to match.
    TakeBerValue();
    c.cmbCorruptBerUnit = cmbCorruptBerUnit->currentIndex();
    c.cbBlocking = cbBlocking->isChecked();
    c.leBlocking = leBlocking->text().toStdString();
    c.cbEnableCapture = cbEnableCapture->isChecked();
    c.beCaptureBefore = beCaptureBefore->text().toStdString();
    c.beCaptureAfter = beCaptureAfter->text().toStdString();
    c.cmbCaptureMode = cmbCaptureMode->currentIndex();
    c.udSnapLen = udSnapLen->value();
}

void TSimulatorForm::FillAdapterCombo()
{
    // Filled under FMoving, so the combo's change handler neither replaces the session's adapter
    // nor clears the charts.
    FMoving = true;
    cmbInterface->clear();
    for (const std::string& label : FAdapters.Labels)
        cmbInterface->addItem(WindowIcon(imCard), QString::fromStdString(label));
    cmbInterface->setCurrentIndex(FSession.AdapterIndex);
    FMoving = false;
}

void TSimulatorForm::FillRatesCombo(int select)
{
    // FMoving is saved and restored rather than cleared, so this can run inside ControlsToWidgets
    // without ending that move early.
    const bool moving = FMoving;
    FMoving = true;
    cmbRates->clear();
    for (const TShapingRate& rate : FSession.Rates)
        cmbRates->addItem(QString::fromStdString(rate.Name));
    cmbRates->setCurrentIndex(select);
    FMoving = moving;
}

void TSimulatorForm::UpdateSettings(std::uint8_t group)
{
    // Every send from a widget goes through here, so nothing reaches the session while values are
    // being moved into the widgets.
    if (FMoving)
        return;
    FSession.UpdateSettings(group);
}

void TSimulatorForm::UpdateActions()
{
    // An adapter counts only when the list has items and one is current. Start/stop and the effect
    // view also wait until FStartStopBusy clears, and bridging is offered only while no session
    // runs.
    const bool adapter = cmbInterface->count() > 0 && cmbInterface->currentIndex() >= 0;
    acStartStop->setEnabled(adapter && !FStartStopBusy);
    acEffectView->setEnabled(adapter && !FStartStopBusy);
    acBridging->setEnabled(cmbInterface->count() > 0 && !FSession.Running());
    // Back is enabled while the offset is below GraphHistoryLimit, forward while it is above 0, so
    // at offset 0 only back is available.
    acGraphGoBack->setEnabled(FGraph->HistoryOffset() < GraphHistoryLimit);
    acGraphGoForward->setEnabled(FGraph->HistoryOffset() > 0);
}

void TSimulatorForm::ApplyWindowOptions()
{
    TGraphOptions graph;
    graph.Bytes = FOptions.GraphUnit == GraphUnitBytes;
    graph.Type = FOptions.GraphType;
    // The line step is the stored polyline step for polylines, 5 for columns and 1 for every other
    // type.
    graph.LineStep = FOptions.GraphType == GraphTypePolyline  ? FOptions.PolylineStep
                     : FOptions.GraphType == GraphTypeColumns ? 5
                                                              : 1;
    // A MaxValue of 0 means auto scale; otherwise the fixed scale from the options is used.
    graph.MaxValue = FOptions.GraphAutoScale ? 0 : static_cast<std::uint32_t>(FOptions.AutoScaleValue);
    FGraph->SetOptions(graph);
    RegisterHotKey();
    ApplyOptions(FSession.Engine, FOptions);

    // The four percentage sliders take their resolutions and go back to 1.
    const TPercentageResolutions& r = FOptions.Resolutions;
    // Corruption keeps its fixed resolution; the other three take theirs from the options.
    const std::pair<QSlider*, int> sliders[] = {{tbPacketLoss, r.Loss},
                                                {tbDuplication, r.Duplication},
                                                {tbReordering, r.Reordering},
                                                {tbCorruption, CorruptionResolution}};
    // The sliders' handlers are muted, so the four resets do not each send a group with half-set
    // values.
    FMoving = true;
    for (const auto& [slider, resolution] : sliders) {
        slider->setMaximum(resolution);
        slider->setTickInterval(resolution / 10);
        slider->setPageStep(resolution / 10);
        slider->setValue(1);
    }
    FMoving = false;
    // The record is set by hand because the muted handlers did not store the 1s. After the labels
    // are redrawn, the four groups are sent once with the new values.
    FControls.tbPacketLoss = FControls.tbDuplication = FControls.tbReordering = FControls.tbCorruption = 1;
    RefreshLabels();
    for (std::uint8_t group : {sgLoss, sgDuplication, sgReordering, sgCorruption})
        UpdateSettings(group);
}

void TSimulatorForm::SetOptions(const TOptions& options)
{
    // The two display toggles belong to the View menu, not to the options dialog, so they are kept
    // across the assignment.
    const bool connections = FOptions.DisplayConnections;
    const bool effectView = FOptions.DisplayEffectView;
    FOptions = options;
    // Clamped before anything uses them, so out-of-range values from the dialog never reach the
    // sliders or the engine.
    ClampOptions(FOptions);
    FOptions.DisplayConnections = connections;
    FOptions.DisplayEffectView = effectView;
    ApplyWindowOptions();
}

void TSimulatorForm::RefreshCounters()
{
    // Incoming and outgoing counts are added together for each row. Only the bytes row, which is
    // formatted text, has its decimal point localised.
    const TCounterSnapshot s = FSession.Engine.Snapshot();
    const QString values[] = {
        QString::fromStdString(FormatBytes(s.SentBytesIn) + " / " + FormatBytes(s.SentBytesOut)),
        QString::number(s.DroppedIn + s.DroppedOut),
        QString::number(s.DelayedIn + s.DelayedOut),
        QString::number(s.DuplicatedIn + s.DuplicatedOut),
        QString::number(s.ReorderedIn + s.ReorderedOut),
        QString::number(s.CorruptedIn + s.CorruptedOut),
    };
    for (int i = 0; i < 6; ++i) {
        QString text = values[i];
        if (i == 0)
            text = LocaliseDecimal(text.toStdString());
        // topLevelItem(i) is the i-th of the six rows created in CreateTransferTab, in
        // CounterCaptions order.
        ListViewStats->topLevelItem(i)->setText(1, text);
    }
}

void TSimulatorForm::ActivateSettings()
{
    // Sends every settings group, unless a move into the widgets is still under way.
    UpdateSettings(sgAll);
    FStatusPanels->update();
}

// --- session ---

void TSimulatorForm::StartEmulation()
{
    FSession.StartEmulation();
}

void TSimulatorForm::StopEmulation()
{
    FSession.StopEmulation();
}

void TSimulatorForm::StartStopEnabled(bool enabled)
{
    // The flag is kept, so every later UpdateActions call also respects it, not just this one.
    FStartStopBusy = !enabled;
    UpdateActions();
}

void TSimulatorForm::TimersEnabled(bool enabled)
{
    if (enabled) {
        FTimer->start();
        FTimerConnections->start();
    } else {
        FTimer->stop();
        FTimerConnections->stop();
    }
}

void TSimulatorForm::ClearCharts()
{
    FGraph->Clear();
    FEffectChart->Clear();
    // The timed samples behind the CSV export and the run-time limit are cleared too, so a new run
    // counts from zero.
    FTimedData.clear();
    UpdateActions();
}

void TSimulatorForm::SessionRunning(bool running)
{
    // The adapter cannot be changed while a session runs; stopping enables the combo again.
    cmbInterface->setEnabled(!running);
    acStartStop->setText(running ? "&Stop" : "&Start");
    acStartStop->setToolTip(running ? "Stop Operation" : "Start Operation");
    acStartStop->setStatusTip(acStartStop->toolTip());
    acStartStop->setIcon(WindowIcon(running ? imStop : imStart));
    if (!running)
        FConnections->Clear();
    UpdateActions();
}

void TSimulatorForm::SettingsApplied()
{
    FStatusPanels->update();
}

void TSimulatorForm::ProcessMessages()
{
    // Runs pending UI events and then any calls queued by engine threads at once, without waiting
    // for the notifier.
    QCoreApplication::processEvents();
    FMainThread.CheckSynchronize();
}

void TSimulatorForm::TimerTimer()
{
    if (!FSession.Running())
        return;
    TEmulationEngine& engine = FSession.Engine;
    const std::uint32_t in = engine.TakeTotalBytesIn();
    const std::uint32_t out = engine.TakeTotalBytesOut();
    // Each tick adds one sample to the graph and to FTimedData; FTimedData's length is also the
    // run time that RunTimeLimit is measured against.
    FGraph->AddSample(in, out);
    FEffectChart->Redraw();
    FTimedData.push_back({QDateTime::currentDateTime(), in, out});
    RefreshCounters();
    UpdateActions();
    if (!engine.Capturing()) {
        // The capture ended on an error (already reported): the session is
        // over, and the adapter is given back.
        StopEmulation();
        return;
    }
    // A RunTimeLimit of 0 means no limit. With 60, the session stops and the window closes on the
    // 60th sample.
    if (RunTimeLimit != 0 && FTimedData.size() == static_cast<std::size_t>(RunTimeLimit)) {
        StopEmulation();
        close();
    }
}

// --- profiles, command line, closing ---

void TSimulatorForm::LoadProfileFile(const std::string& fileName)
{
    // The session is stopped before the load. Afterwards, the record goes into the widgets and
    // every group is sent.
    StopEmulation();
    LoadProfile(FSession, fileName, FAdapters, FSettingsFile);
    ControlsToWidgets();
    UpdateSettings(sgAll);
}

void TSimulatorForm::ProcessCommandLine(const std::vector<TCommandLineItem>& items)
{
    for (const TCommandLineItem& item : items) {
        // Run-time items only set the limit. The first profile that loads starts emulation when
        // the action allows it and ends the loop, so later items are not read.
        if (!item.IsProfile) {
            RunTimeLimit = item.RunTime;
            continue;
        }
        const TProfileLoadResult result = LoadProfile(FSession, item.Profile, FAdapters, FSettingsFile);
        ControlsToWidgets();
        if (result.Loaded) {
            UpdateSettings(sgAll);
            ProcessMessages();
            // As the Start button does, so its enable rule holds.
            if (acStartStop->isEnabled())
                acStartStop->trigger();
            return;
        }
    }
    // Reached only when no profile item loaded; the load with an empty name still fills the record
    // and the widgets before everything is sent.
    LoadProfile(FSession, "", FAdapters, FSettingsFile);
    ControlsToWidgets();
    UpdateSettings(sgAll);
}

void TSimulatorForm::ProcessForwardedCommandLine(const std::vector<TCommandLineItem>& items)
{
    // Unlike the first start, every profile is loaded in turn and none starts emulation. Pending
    // events run before the settings go out.
    for (const TCommandLineItem& item : items) {
        if (!item.IsProfile) {
            RunTimeLimit = item.RunTime;
            continue;
        }
        LoadProfile(FSession, item.Profile, FAdapters, FSettingsFile);
        ControlsToWidgets();
        ProcessMessages();
        UpdateSettings(sgAll);
    }
}

void TSimulatorForm::BringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    // Draws attention to the window in case the desktop does not let it take the focus.
    QApplication::alert(this);
}

TfmTooltip* TSimulatorForm::Tooltip() const noexcept
{
    return FTooltip.data();
}

void TSimulatorForm::HotKeyPressed()
{
    // As if clicked, so the action's enable rule holds.
    if (acStartStop->isEnabled())
        acStartStop->trigger();
    // Any earlier notification is deleted first. FTooltip is a QPointer that becomes null when a
    // tooltip closes and deletes itself, and deleting null does nothing.
    delete FTooltip.data();
    FTooltip = new TfmTooltip(this);
    FTooltip->setAttribute(Qt::WA_DeleteOnClose);
    FTooltip->SetTitle(QString::fromLatin1(MainWindowCaption));
    // Running is read after the trigger, so the message reflects the state the action left.
    FTooltip->SetMessage(FSession.Running() ? "Emulation Started" : "Emulation Stopped");
    FTooltip->ShowNotification();
}

void TSimulatorForm::RegisterHotKey()
{
    // The hot-key object is made the first time a non-zero hot key is set. Once it exists, a later
    // zero still reaches Register, as an empty key combination.
    if (!FHotKey) {
        if (FOptions.Hotkey == 0)
            return;
        FHotKey = new THotKey(this);
        connect(FHotKey, &THotKey::Pressed, this, &TSimulatorForm::HotKeyPressed);
        // The desktop portal may refuse later, after asking the user.
        connect(FHotKey, &THotKey::RegistrationFailed, this,
                [this](const QString& reason) { ShowErrorBox(reason, this); });
    }
    const QKeySequence keys = KeySequenceFromShortcut(FOptions.Hotkey);
    // Only the first key combination of the sequence is registered; an immediate refusal is shown
    // at once, and a later one arrives through RegistrationFailed.
    const QString failure = FHotKey->Register(keys.isEmpty() ? QKeyCombination() : keys[0]);
    if (!failure.isEmpty())
        ShowErrorBox(failure, this);
}

void TSimulatorForm::UseBridgeForThisRun(const TBridgeSettings& bridge)
{
    // Changes only the session's copy; FStoredBridge, which closing saves, stays as it was.
    FSession.BridgeSettings = bridge;
}

void TSimulatorForm::ShowAsPlaced()
{
    if (FPlacement.Maximized)
        showMaximized();
    else
        show();
    ActivateSettings();
}

void TSimulatorForm::closeEvent(QCloseEvent* event)
{
    // A second close only accepts. Stopping and saving happen once, for example when TimerTimer
    // closes the window after its run limit.
    if (FClosed) {
        event->accept();
        return;
    }
    FClosed = true;
    StopEmulation();
    TRegistrySettings settings;
    settings.Options = FOptions;
    settings.Placement.Maximized = isMaximized();
    // A maximized window saves its normal geometry, so it can later be restored un-maximized at
    // its previous size.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    settings.Placement.Bounds = {normal.left(), normal.top(), normal.width(), normal.height()};
    settings.Bridge = FStoredBridge;
    // A failed settings save is reported but does not stop the close; the profile is still saved
    // and Closed is still emitted.
    try {
        SaveRegistrySettings(FSettingsFile, settings);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()), this);
    }
    SaveProfile(FSession, "", FSettingsFile);
    event->accept();
    emit Closed();
}

// --- dialogs ---

TSimulatorForm::TFileDialogAnswer TSimulatorForm::AskFile(bool save, const char* filter, const char* defaultSuffix)
{
    TFileDialogRequest request{save, QString::fromLatin1(filter), QString::fromLatin1(defaultSuffix)};
    // When a FileDialog callback is set, it answers instead of a real dialog.
    if (FileDialog)
        return FileDialog(request);
    QFileDialog dialog(this);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The filter is converted by QtFileFilter and split at ";;" into one entry per file type.
    const QStringList filters = QtFileFilter(filter).split(";;");
    dialog.setNameFilters(filters);
    // The suffix is passed without its leading dot: ".xml" becomes "xml".
    dialog.setDefaultSuffix(request.DefaultSuffix.mid(1));
    if (save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // FilterIndex is the position of the chosen filter in the list, or -1 when it is not found.
    return {dialog.selectedFiles().first(), static_cast<int>(filters.indexOf(dialog.selectedNameFilter()))};
}

void TSimulatorForm::LoadProfileAction()
{
    const TFileDialogAnswer answer = AskFile(false, "Profiles (*.xml)|*.xml", ".xml");
    if (!answer.Path.isEmpty())
        LoadProfileFile(answer.Path.toStdString());
}

void TSimulatorForm::SaveProfileAction()
{
    const TFileDialogAnswer answer = AskFile(true, "Profiles|*.xml", ".xml");
    if (!answer.Path.isEmpty())
        SaveProfile(FSession, answer.Path.toStdString(), FSettingsFile);
}

void TSimulatorForm::SaveGraphAction()
{
    const TFileDialogAnswer answer = AskFile(true, "CSV files (*.csv)|*.csv|BMP files (*.bmp)|*.bmp", ".csv");
    if (answer.Path.isEmpty())
        return;
    try {
        // Filter 1 is BMP and saves the graph picture. Any other index, CSV included, writes the
        // timed samples as text.
        if (answer.FilterIndex == 1)
            FGraph->SavePicture(answer.Path);
        else
            WriteTimedDataText(answer.Path, FTimedData);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()), this);
    }
}

void TSimulatorForm::CaptureBrowse(QLineEdit* edit)
{
    const TFileDialogAnswer answer = AskFile(true, "Libpcap|*.pcap", ".pcap");
    // setText fires the edit's textChanged handler, which stores the path in the record.
    if (!answer.Path.isEmpty())
        edit->setText(answer.Path);
}

void TSimulatorForm::OptionsAction()
{
    TfmOptions dialog(this);
    dialog.SetOptions(FOptions);
    // The dialog's result goes through SetOptions, which clamps it, keeps the two display toggles
    // and applies everything.
    if (dialog.exec() == QDialog::Accepted)
        SetOptions(dialog.ReadOptions(FOptions));
}

void TSimulatorForm::BridgingAction()
{
    // Bridging cannot change during a session; the action is disabled then as well, so this also
    // covers direct calls.
    if (FSession.Running())
        return;
    TfmBridging dialog(FSession.Adapters, FAdapters.Labels, this);
    dialog.SetBridge(FSession.BridgeSettings);
    if (dialog.exec() == QDialog::Accepted) {
        FSession.BridgeSettings = dialog.Bridge();
        // An accepted dialog updates both the session's bridge and the copy saved on close.
        FStoredBridge = FSession.BridgeSettings;
    }
}

void TSimulatorForm::PresetsAction()
{
    TfmPresets dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The preset writes into the record and the rate list; ControlsToWidgets then shows the
    // result, and every group is sent.
    ApplyPreset(dialog.Result(), FControls, FSession.Rates);
    ControlsToWidgets();
    UpdateSettings(sgAll);
}

void TSimulatorForm::EditRatesAction()
{
    // The current rate's name is kept, so the same rate can be selected again after the list was
    // edited.
    const QString selected = cmbRates->currentText();
    TfmRates dialog(FSession.Rates, this);
    dialog.exec();
    // The dialog's result is not checked: the combo is refilled and the rate sent whether or not
    // it was accepted.
    RatesChanged(selected);
}

void TSimulatorForm::RatesChanged(const QString& selectedBefore)
{
    // RefillRatesCombo finds the index for the old name in the edited list. That index goes into
    // both the combo and the record before the rate group is sent.
    const int index = RefillRatesCombo(FSession.Rates, selectedBefore.toStdString());
    FillRatesCombo(index);
    FControls.cmbRates = index;
    UpdateSettings(sgRate);
}

void TSimulatorForm::AboutAction()
{
    TfmAbout dialog(this);
    dialog.exec();
}

}  // namespace lagforge
