/*
 * Runs update checks. TOnlineUpdate creates one TOnlineThread per CheckNow, parented to itself and
 * sharing its network manager, and each thread sends one GET and sets ReturnValue and
 * FRemoteVersion when the reply finishes. Done lands in Completed, which records the date, runs
 * the auto-check callback and shows the box or update window the code calls for, and only then
 * emits Checked.
 */
#include "ui/OnlineUpdate.h"

#include "config/SettingsStore.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

namespace lagforge {

namespace {

// The texts' "%s" filled with the application title.
QString Filled(const QString& text)
{
    // Every %s becomes the title; a text without one comes back unchanged.
    QString out = text;
    return out.replace("%s", ApplicationTitle);
}

void ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* parent)
{
    QMessageBox box(icon, ApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

// Pixels at the design's 96 dots per inch, scaled to the screen.
int Scaled(int pixels, const QWidget* widget)
{
    // A widget not yet shown may have no screen; the primary screen, then 96 dpi, serve instead.
    const QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // Adding 0.5 rounds to nearest: 300 pixels at 144 dpi gives 300 * 1.5 = 450.
    return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

}  // namespace

QString UpdateServer(const TSettingsKey& root)
{
    // Only a non-empty string value counts; a missing section, a missing value, another kind or an
    // empty string all fall back to the default.
    if (const TSettingsKey* global = root.FindKey("Global"))
        if (const TSettingsValue* value = global->FindValue("UpdateServer");
            value && value->Kind == vkString && !value->String.empty())
            return QString::fromStdString(value->String);
    return DefaultUpdateServer;
}

QString UpdateVersionUrl(const QString& server)
{
    return "http://" + server + "/products/lagforge/version.txt";
}

QString UpdateDownloadUrl(const QString& server)
{
    return "https://" + server + "/products/lagforge/";
}

TProductVersion BuildVersion()
{
    return {LAGFORGE_VERSION_MAJOR, LAGFORGE_VERSION_MINOR, LAGFORGE_VERSION_PATCH};
}

QString VersionText(const TProductVersion& version)
{
    // Example: {2, 4, 0} gives "2.4" and {2, 4, 1} gives "2.4.1"; the local side of a check is
    // sent and compared in this form.
    if (version.Release != 0)
        return QString("%1.%2.%3").arg(version.Major).arg(version.Minor).arg(version.Release);
    return QString("%1.%2").arg(version.Major).arg(version.Minor);
}

TOnlineThread::TOnlineThread(QNetworkAccessManager& network, const QString& versionUrl, const QString& localVersion,
                             bool silent, int timeoutMs, QObject* parent)
    : QObject(parent), FSilent(silent), FVersionUrl(versionUrl), FLocalVersion(localVersion), FNetwork(network),
      FTimeoutMs(timeoutMs)
{
}

void TOnlineThread::Start()
{
    // Without a local version no request goes out, but Done still arrives through the event loop,
    // so the caller sees it after Start returns, as with a real request.
    if (FLocalVersion.isEmpty()) {
        ReturnValue = ucError;
        QMetaObject::invokeMethod(
            this, [this] { emit Done(this); }, Qt::QueuedConnection);
        return;
    }
    const auto tick =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The millisecond tick makes each URL unique so no cache on the way can answer, and
    // AlwaysNetwork keeps Qt's own cache out too; ver carries the local version text.
    QNetworkRequest request(QUrl(QString("%1?ver=%2&random=%3").arg(FVersionUrl, FLocalVersion).arg(tick)));
    // A transfer that stalls this long aborts the reply with an error, which Finished turns into
    // ucError.
    request.setTransferTimeout(FTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    FReply = FNetwork.get(request);
    connect(FReply, &QNetworkReply::finished, this, &TOnlineThread::Finished);
}

void TOnlineThread::Finished()
{
    FReply->deleteLater();
    if (FReply->error() != QNetworkReply::NoError) {
        ReturnValue = ucError;
    } else {
        FRemoteVersion = QString::fromUtf8(FReply->readAll());
        // Compared as they are: a trailing line break is a difference.
        if (FRemoteVersion.isEmpty())
            ReturnValue = ucRemoteEmpty;
        else
            ReturnValue =
                FRemoteVersion.compare(FLocalVersion, Qt::CaseInsensitive) == 0 ? ucSameVersion : ucNewVersion;
    }
    FReply = nullptr;
    emit Done(this);
}

TOnlineUpdate::TOnlineUpdate(const QString& versionUrl, const QString& downloadUrl, QWidget* window)
    : FVersionUrl(versionUrl), FDownloadUrl(downloadUrl), FWindow(window), FNetwork(new QNetworkAccessManager(this))
{
}

TOnlineUpdate::~TOnlineUpdate() = default;

void TOnlineUpdate::CheckNow(bool silent)
{
    // The check is parented to this object, so checks still running when it is destroyed go with
    // it.
    auto* check = new TOnlineThread(*FNetwork, FVersionUrl, VersionText(LocalVersion), silent, TimeoutMs, this);
    connect(check, &TOnlineThread::Done, this, &TOnlineUpdate::Completed);
    check->Start();
}

void TOnlineUpdate::Completed(TOnlineThread* check)
{
    check->deleteLater();
    FLastCheck = QDate::currentDate();
    if (FAutoCheck && FOnAutoDone)
        FOnAutoDone();
    const int code = check->ReturnValue;
    const QString remote = check->FRemoteVersion;
    switch (code) {
    case ucSameVersion:
        if (!check->FSilent)
            ShowBox(QMessageBox::Information, FLangSameVer, FWindow);
        break;
    case ucNewVersion:
        // A new version is announced even for silent checks.
        ShowUpdateWindow(remote, check->FLocalVersion);
        break;
    case ucRemoteEmpty:
        if (!check->FSilent)
            ShowBox(QMessageBox::Critical, FLangErrRemote, FWindow);
        break;
    default:
        if (!check->FSilent)
            ShowBox(QMessageBox::Critical, FLangException, FWindow);
        break;
    }
    // Checked is emitted only after the modal box or window has closed.
    emit Checked(code, remote);
}

void TOnlineUpdate::ShowUpdateWindow(const QString& remote, const QString& local)
{
    QDialog window(FWindow);
    window.setObjectName("UpdateWindow");
    window.setWindowTitle(FLangNewVerHead);
    window.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Sizes are design pixels at 96 dpi scaled to the screen, so 300 by 220 grows with the
    // display's scaling.
    window.setFixedSize(Scaled(300, &window), Scaled(220, &window));
    const int margin = Scaled(10, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(margin, margin, margin, margin);

    auto* panel = new QHBoxLayout;
    auto* icon = new QLabel(&window);
    const QIcon appIcon = QApplication::windowIcon().isNull()
                              ? window.style()->standardIcon(QStyle::SP_MessageBoxInformation)
                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(Scaled(32, &window)));
    icon->setAlignment(Qt::AlignTop);
    auto* head = new QLabel(Filled(FLangNewVerText), &window);
    head->setObjectName("lbNewVersion");
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    head->setWordWrap(true);
    panel->addWidget(icon);
    panel->addWidget(head, 1);
    layout->addLayout(panel);

    auto* remoteLine = new QLabel(FLangRemoteVer + ": " + remote, &window);
    remoteLine->setObjectName("lbRemoteVersion");
    auto* localLine = new QLabel(FLangLocalVer + ": " + local, &window);
    localLine->setObjectName("lbLocalVersion");
    layout->addWidget(remoteLine);
    layout->addWidget(localLine);
    layout->addStretch(1);

    auto* download = new QPushButton(FLangGetUpdate, &window);
    download->setObjectName("btGetUpdate");
    download->setFixedHeight(Scaled(40, &window));
    layout->addWidget(download);
    // Capturing the dialog by reference holds because exec below keeps it alive until the window
    // closes; the window closes whether or not the browser could be opened.
    connect(download, &QPushButton::clicked, &window, [this, &window] {
        if (!QDesktopServices::openUrl(QUrl(FDownloadUrl)))
            ShowBox(QMessageBox::Critical, "Cannot open " + FDownloadUrl, &window);
        window.accept();
    });

    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.exec();
}

}  // namespace lagforge
