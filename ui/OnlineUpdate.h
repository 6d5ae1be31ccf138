#pragma once
// "Check for Updates": one GET of the product's version text on the maker's
// web server, compared with the build's own version; the answer offers the
// download page or says that no newer version exists. Each check is its
// own request object (TOnlineThread) on Qt's asynchronous network access,
// so the window never waits, and several checks may run at once, each
// reporting on its own. A server that does not answer ends a check after
// TimeoutMs with code 4.

#include <QDate>
#include <QObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace lagforge {

class TSettingsKey;

// The maker's web server; the settings value "UpdateServer" of the section
// "Global" (a host, or host:port) replaces it.
inline constexpr char DefaultUpdateServer[] = "www.kovrilo.com";
QString UpdateServer(const TSettingsKey& root);
// "http://<server>/products/lagforge/version.txt" and
// "https://<server>/products/lagforge/".
QString UpdateVersionUrl(const QString& server);
QString UpdateDownloadUrl(const QString& server);

struct TProductVersion {
    unsigned Major = 0;
    unsigned Minor = 0;
    unsigned Release = 0;
};
// The build's version.
TProductVersion BuildVersion();
// "major.minor.release", or "major.minor" when the release number is 0.
QString VersionText(const TProductVersion& version);

// Result codes of one check.
enum : int { ucSameVersion = 0, ucNewVersion = 1, ucRemoteEmpty = 3, ucError = 4 };

// One check: the request and its outcome.
class TOnlineThread : public QObject {
    Q_OBJECT
public:
    TOnlineThread(QNetworkAccessManager& network, const QString& versionUrl, const QString& localVersion, bool silent,
                  int timeoutMs, QObject* parent = nullptr);
    // Sends the request; Done follows once, when it has ended.
    void Start();

    bool FSilent;
    QString FVersionUrl;
    QString FLocalVersion;
    QString FRemoteVersion;
    int ReturnValue = ucError;

signals:
    void Done(lagforge::TOnlineThread* check);

private:
    void Finished();

    QNetworkAccessManager& FNetwork;
    int FTimeoutMs;
    QNetworkReply* FReply = nullptr;
};

class TOnlineUpdate : public QObject {
    Q_OBJECT
public:
    // window: owner of the boxes and the update window.
    TOnlineUpdate(const QString& versionUrl, const QString& downloadUrl, QWidget* window = nullptr);
    ~TOnlineUpdate() override;

    // Starts a check; the result is shown when it ends (codes 0, 3 and 4
    // only when not silent; a new version always).
    void CheckNow(bool silent);

    bool FAutoCheck = false;
    QDate FLastCheck;  // the day of the last completed check
    bool FPromptUser = false;
    QString FVersionUrl;
    QString FDownloadUrl;
    QString FLangPermission = "Would you like to check for new versions of %s automatically?";
    QString FLangPending = "Checking for Update";
    QString FLangNewVerHead = "Update Found";
    QString FLangNewVerText = "New version of %s is available!";
    QString FLangLocalVer = "Your version";
    QString FLangRemoteVer = "New version";
    QString FLangGetUpdate = "Download Now";
    QString FLangSameVer = "No new version is available at this time. You are using the latest version.";
    QString FLangErrRemote = "Unable to read remote version information";
    QString FLangErrLocal = "Unable to read local version information";
    QString FLangException = "Unexpected exception occured";
    std::function<void()> FOnAutoDone;

    // The version compared with the server's (the build's unless a test
    // sets another), and how long a check waits for the server.
    TProductVersion LocalVersion = BuildVersion();
    int TimeoutMs = 15000;

signals:
    // A check has ended and its result has been shown.
    void Checked(int code, const QString& remoteVersion);

private:
    void Completed(TOnlineThread* check);
    void ShowUpdateWindow(const QString& remote, const QString& local);

    QWidget* FWindow;
    QNetworkAccessManager* FNetwork;
};

// The application title the boxes and the update window carry.
inline constexpr char ApplicationTitle[] = "Kovrilo Lagforge";

}  // namespace lagforge
