#pragma once
// The window's images: the desktop's icon theme where it has them, otherwise
// pictures the program draws itself at every size asked for.

#include <QIcon>

namespace lagforge {

// In the order of the window's image collection.
enum TImageId {
    imCard,
    imOpen,
    imSave,
    imFunnel,
    imTools,
    imStart,
    imStop,
    imPhone,
    imPhone2,
    imWifi,
    imLogo,
};

QIcon WindowIcon(TImageId id);

// The drawn picture alone, whatever the theme has (the program's own logo,
// and tests).
QIcon DrawnIcon(TImageId id);

}  // namespace lagforge
