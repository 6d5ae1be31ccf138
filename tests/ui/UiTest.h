#pragma once
// Helpers for widget tests: acting on the modal box or dialog that a call
// is about to open, as a user would.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace lagforge::test {

// Runs `act` on the first modal widget to appear (polling the event loop),
// e.g. to read a message box and press its button. Call before the code that
// opens the box; gives up after `timeoutMs`.
inline void WhenModalShown(std::function<void(QWidget*)> act, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto* elapsed = new int(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, elapsed, act = std::move(act), timeoutMs] {
        *elapsed += 10;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && *elapsed < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        delete elapsed;
        if (modal)
            act(modal);
    });
    timer->start();
}

}  // namespace lagforge::test
