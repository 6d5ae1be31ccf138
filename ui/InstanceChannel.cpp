/*
 * Connects the single-instance server to Qt's event loop. A read notifier on the listening socket
 * passes each ready connection to the server along with the window's handler, which answers on the
 * main thread. RefusalOfTheWindow is a ready-made first answer for that handler: it refuses
 * headless starts while the window runs.
 */
#include "ui/InstanceChannel.h"

#include "common/Text.h"

#include <unistd.h>

#include <QSocketNotifier>

namespace lagforge {

TInstanceChannel::TInstanceChannel(std::unique_ptr<TInstanceServer> server, TInstanceServer::THandler handler,
                                   QObject* parent)
    : QObject(parent), FServer(std::move(server)), FHandler(std::move(handler)),
      FNotifier(new QSocketNotifier(FServer->ListenFd(), QSocketNotifier::Read, this))
{
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        // A box the handler shows must not let this notifier fire again
        // inside it: the next sender waits its turn.
        FNotifier->setEnabled(false);
        FServer->HandleReadyConnection(FHandler);
        // The notifier is turned back on only after the handler has returned, so a sender still
        // waiting on the socket raises it again on the next pass of the loop.
        FNotifier->setEnabled(true);
    });
}

TInstanceChannel::~TInstanceChannel() = default;

std::optional<TInstanceReply> RefusalOfTheWindow(const TInstanceRequest& request)
{
    bool headless = false;
    // An argument matches when it has exactly nine characters, '-' or '/' followed by "headless"
    // in any letter case, such as -headless or /HEADLESS. A longer form such as --headless does
    // not match.
    for (const std::string& arg : request.Arguments)
        headless |= arg.size() == 9 && (arg[0] == '-' || arg[0] == '/') &&
                    EqualsIgnoreCase(std::string_view(arg).substr(1), "headless");
    // Only a command-line request with such an argument is refused. The reply carries this
    // process's id from getpid, so the message names the running window's process.
    if (request.Code == InstanceCommandLine && headless)
        return TInstanceReply{false, "The Lagforge window is running (process " + std::to_string(::getpid()) +
                                         "); a headless run cannot start while it runs"};
    return std::nullopt;
}

}  // namespace lagforge
