// The update check against a small HTTP server of the test's own on
// 127.0.0.1.

#include "ui/OnlineUpdate.h"

#include "config/SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace lagforge {
namespace {

// Answers every GET with `Body` (HTTP/1.0, then closes), or never answers.
class THttpServer : public QObject {
public:
    // Listens on a free port of 127.0.0.1. Each accepted socket is parented to this object, so it
    // is deleted with the server.
    explicit THttpServer(QByteArray body, bool answer = true) : Body(std::move(body)), FAnswer(answer)
    {
        FServer.listen(QHostAddress::LocalHost);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = FServer.nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    FRequest += client->readAll();
                    // Bytes pile up in FRequest until the blank line that ends the headers. When
                    // FAnswer is false nothing is ever written, so the client is left waiting
                    // until its own time-out.
                    if (!FRequest.contains("\r\n\r\n") || !FAnswer)
                        return;
                    // In a request line such as "GET
                    // /products/lagforge/version.txt?ver=1.4.2&random=… HTTP/1.1", element 1 after
                    // splitting on spaces is the target; value() gives an empty string if it is
                    // missing.
                    Targets << QString::fromLatin1(FRequest.split(' ').value(1));
                    FRequest.clear();
                    // Content-Length is taken from Body, so an empty body sends a valid reply with
                    // length 0. The disconnect after it ends the HTTP/1.0 exchange.
                    client->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(Body.size()) + "\r\n\r\n" + Body);
                    client->disconnectFromHost();
                });
            }
        });
    }
    // Host and port in the form that UpdateVersionUrl and UpdateDownloadUrl take.
    QString Server() const { return QString("127.0.0.1:%1").arg(FServer.serverPort()); }

    QByteArray Body;
    QStringList Targets;  // path and query of each request

private:
    QTcpServer FServer;
    bool FAnswer;
    QByteArray FRequest;
};

// What the check showed: the boxes' captions and texts, or the update
// window's lines (its button pressed when `download`).
struct TShown {
    QStringList Boxes;
    QStringList UpdateWindow;
};

// Every 5 ms, checks the active modal widget. A message box is logged as "caption: text" and
// accepted. The dialog named "UpdateWindow" has its title, three labels and button text logged,
// and is then either downloaded from or rejected. `shown` is captured by reference, so the
// recorder must be destroyed first; the tests declare it after `shown` for that reason.
class TShowRecorder {
public:
    explicit TShowRecorder(TShown& shown, bool download = false)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [&shown, download] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown.Boxes << box->windowTitle() + ": " + box->text();
                box->accept();
            } else if (auto* window = qobject_cast<QDialog*>(modal); window && window->objectName() == "UpdateWindow") {
                shown.UpdateWindow << window->windowTitle();
                for (const char* name : {"lbNewVersion", "lbRemoteVersion", "lbLocalVersion"})
                    shown.UpdateWindow << window->findChild<QLabel*>(name)->text();
                auto* button = window->findChild<QPushButton*>("btGetUpdate");
                shown.UpdateWindow << button->text();
                if (download)
                    button->click();
                else
                    window->reject();
            }
        });
        FTimer.start(5);
    }

private:
    QTimer FTimer;
};

// Receives the URLs the desktop would open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registering a handler for "https" makes QDesktopServices::openUrl call Open instead of the
    // desktop. The destructor removes the handler so later tests are not affected.
    TUrlCatcher() { QDesktopServices::setUrlHandler("https", this, "Open"); }
    ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler("https"); }
    QStringList Opened;
public slots:
    void Open(const QUrl& url) { Opened << url.toString(); }
};

// Runs one check and waits for its end; the result code.
int Check(TOnlineUpdate& update, bool silent = false)
{
    // The spy exists before CheckNow, so a Checked signal emitted during the call is still caught.
    // The result is -1 if no signal comes within 10 s.
    QSignalSpy spy(&update, &TOnlineUpdate::Checked);
    update.CheckNow(silent);
    if (!spy.wait(10000))
        return -1;
    return spy.at(0).at(0).toInt();
}

TEST(OnlineUpdate, AnswersOfTheServer)
{
    // Each case gives a body, the code it should yield, the boxes it should show and whether the
    // update window opens.
    struct {
        QByteArray Body;
        int Code;
        QStringList Boxes;
        bool UpdateWindow;
    } cases[] = {
        {"1.4.2",
         ucSameVersion,
         {"Kovrilo Lagforge: No new version is available at this time. You are using the latest version."},
         false},
        {"1.4.2", ucSameVersion, {}, false},  // the same, silent (below)
        {"1.4.2\n", ucNewVersion, {}, true},  // a trailing line break is a difference
        {"1.5.0", ucNewVersion, {}, true},
        {"", ucRemoteEmpty, {"Kovrilo Lagforge: Unable to read remote version information"}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Only case 1 is silent, and it expects no box for the same version.
        const bool silent = i == 1;
        THttpServer server(c.Body);
        // Each case gets a fresh server and checker, so each server's Targets should record
        // exactly one request.
        TOnlineUpdate update(UpdateVersionUrl(server.Server()), UpdateDownloadUrl(server.Server()));
        update.LocalVersion = {1, 4, 2};
        TShown shown;
        TShowRecorder recorder(shown);
        EXPECT_EQ(Check(update, silent), c.Code) << c.Body.constData();
        EXPECT_EQ(shown.Boxes, c.Boxes) << c.Body.constData();
        EXPECT_EQ(!shown.UpdateWindow.isEmpty(), c.UpdateWindow) << c.Body.constData();
        // The date of the last check is set even when the answer is empty.
        EXPECT_EQ(update.FLastCheck, QDate::currentDate());
        ASSERT_EQ(server.Targets.size(), 1);
        // The query carries the local version as "ver" plus a "random" parameter.
        EXPECT_TRUE(server.Targets[0].startsWith("/products/lagforge/version.txt?ver=1.4.2&random="))
            << server.Targets[0].toStdString();
    }
}

TEST(OnlineUpdate, TheUpdateWindowOffersTheDownloadPage)
{
    THttpServer server("2.0");
    TOnlineUpdate update(UpdateVersionUrl(server.Server()), UpdateDownloadUrl(server.Server()));
    update.LocalVersion = {1, 4, 2};
    TUrlCatcher urls;
    TShown shown;
    // With download set, the recorder clicks the button, and TUrlCatcher catches the page that
    // would open.
    TShowRecorder recorder(shown, true);
    // Even a silent check shows a new version.
    EXPECT_EQ(Check(update, true), ucNewVersion);
    EXPECT_EQ(shown.UpdateWindow, QStringList({"Update Found", "New version of Kovrilo Lagforge is available!",
                                               "New version: 2.0", "Your version: 1.4.2", "Download Now"}));
    // The download page uses the same server over https.
    EXPECT_EQ(urls.Opened, QStringList({"https://" + server.Server() + "/products/lagforge/"}));
}

// A release number of 0 is neither sent nor compared.
TEST(OnlineUpdate, ReleaseZeroIsTwoNumbers)
{
    // Release 0 is dropped from the text: {2, 5, 0} gives "2.5".
    EXPECT_EQ(VersionText({2, 5, 0}), "2.5");
    EXPECT_EQ(VersionText({2, 5, 1}), "2.5.1");
    THttpServer server("2.5");
    TOnlineUpdate update(UpdateVersionUrl(server.Server()), UpdateDownloadUrl(server.Server()));
    update.LocalVersion = {2, 5, 0};
    EXPECT_EQ(Check(update, true), ucSameVersion);
    ASSERT_EQ(server.Targets.size(), 1);
    EXPECT_EQ(QUrlQuery(QUrl(server.Targets[0]).query()).queryItemValue("ver"), "2.5");
}

TEST(OnlineUpdate, AServerThatCannotBeReachedOrNeverAnswersGivesCode4)
{
    // The probe binds a port and releases it when it goes out of scope, leaving a local port that
    // nothing listens on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    THttpServer silentServer("", false);
    for (const QString& host : {QString("127.0.0.1:%1").arg(closedPort), silentServer.Server()}) {
        TOnlineUpdate update(UpdateVersionUrl(host), UpdateDownloadUrl(host));
        // The short time-out makes the server that never answers fail well within Check's 10 s
        // wait.
        update.TimeoutMs = 300;
        TShown shown;
        TShowRecorder recorder(shown);
        EXPECT_EQ(Check(update), ucError) << host.toStdString();
        // Both a refused connection and a missing answer end in the same error box.
        EXPECT_EQ(shown.Boxes, QStringList({"Kovrilo Lagforge: Unexpected exception occured"}));
    }
}

TEST(OnlineUpdate, SeveralChecksRunAtOnceAndEachReports)
{
    THttpServer same("0.9");
    THttpServer hung("", false);
    TOnlineUpdate update(UpdateVersionUrl(same.Server()), UpdateDownloadUrl(same.Server()));
    update.LocalVersion = {0, 9, 0};
    // The hung check fails after 500 ms, while the polling loop below waits up to 50 × 100 ms.
    update.TimeoutMs = 500;
    QSignalSpy spy(&update, &TOnlineUpdate::Checked);
    // The URL is changed between calls, so the first check goes to the hung server and the next
    // two go to the answering one.
    update.FVersionUrl = UpdateVersionUrl(hung.Server());
    update.CheckNow(true);  // waits for its time-out
    update.FVersionUrl = UpdateVersionUrl(same.Server());
    update.CheckNow(true);
    update.CheckNow(true);
    for (int i = 0; i < 50 && spy.size() < 3; ++i)
        spy.wait(100);
    ASSERT_EQ(spy.size(), 3);
    // Signals arrive in order of completion: both answered checks report before the hung one times
    // out.
    EXPECT_EQ(spy.at(0).at(0).toInt(), ucSameVersion) << "the answered checks do not wait for the hung one";
    EXPECT_EQ(spy.at(1).at(0).toInt(), ucSameVersion);
    EXPECT_EQ(spy.at(2).at(0).toInt(), ucError);
}

TEST(OnlineUpdate, TheServerComesFromTheSettingsWhenGiven)
{
    TSettingsKey root;
    // With no "Global/UpdateServer" value in the settings, the default server is used.
    EXPECT_EQ(UpdateServer(root), DefaultUpdateServer);
    root.CreateKey("Global").SetString("UpdateServer", "127.0.0.1:8080");
    EXPECT_EQ(UpdateServer(root), "127.0.0.1:8080");
    // The version file is fetched over http, while the download page is opened over https.
    EXPECT_EQ(UpdateVersionUrl("h"), "http://h/products/lagforge/version.txt");
    EXPECT_EQ(UpdateDownloadUrl("h"), "https://h/products/lagforge/");
}

}  // namespace
}  // namespace lagforge

#include "OnlineUpdateTest.moc"
