#pragma once
// The window's side of the one-instance protocol: serves later starts of
// the program from Qt's event loop (the listening socket watched by a
// QSocketNotifier), handing each request to the window and the window's
// answer back to the waiting sender.

#include "platform/linux/SingleInstance.h"

#include <QObject>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace lagforge {

class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    // Takes over the server this process became the instance with; handler
    // runs on the main thread for each request.
    TInstanceChannel(std::unique_ptr<TInstanceServer> server, TInstanceServer::THandler handler,
                     QObject* parent = nullptr);
    ~TInstanceChannel() override;

private:
    std::unique_ptr<TInstanceServer> FServer;
    TInstanceServer::THandler FHandler;
    QSocketNotifier* FNotifier;
};

// The window's answer to a start that asks for a headless run (refused:
// the window runs), or nothing for a request it handles.
std::optional<TInstanceReply> RefusalOfTheWindow(const TInstanceRequest& request);

}  // namespace lagforge
