#pragma once
// The About box: the product's name, the build's version and the maker's
// pages.

#include <QDialog>

namespace lagforge {

// "Version %u.%u.%u 64-bit" from the build's version (the word names the
// build's pointer width).
QString VersionText();

class TfmAbout final : public QDialog {
public:
    explicit TfmAbout(QWidget* parent = nullptr);
};

}  // namespace lagforge
