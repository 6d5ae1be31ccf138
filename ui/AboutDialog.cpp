/*
 * Builds the About dialog: a version line made from the build's version numbers and pointer width,
 * the name in a larger bold font, a logo, two links and a notice, all laid out in a grid. The
 * links open through the desktop's URL handler rather than the label's own link opening, and the
 * OK button accepts the dialog.
 */
#include "ui/AboutDialog.h"

#include "ui/Icons.h"
#include "ui/MainWindow.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace lagforge {

QString VersionText()
{
    // sizeof(void*) * 8 is the pointer width in bits. Version 1.2.3 built with 64-bit pointers
    // reads "Version 1.2.3 64-bit"; built with 32-bit pointers it ends in "32-bit".
    return QString::asprintf("Version %u.%u.%u %u-bit", LAGFORGE_VERSION_MAJOR, LAGFORGE_VERSION_MINOR,
                             LAGFORGE_VERSION_PATCH, static_cast<unsigned>(sizeof(void*) * 8));
}

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName("TfmAbout");
    setWindowTitle(QString("About %1").arg(MainWindowCaption));
    auto* grid = new QGridLayout(this);
    auto* logo = new QLabel(this);
    logo->setObjectName("imLogo");
    // The pixmap is drawn at the widget's device pixel ratio, so the 64-pixel logo stays sharp on
    // high-density screens.
    logo->setPixmap(DrawnIcon(imLogo).pixmap(QSize(64, 64), devicePixelRatioF()));
    logo->setAlignment(Qt::AlignTop);
    auto* name = new QLabel(QString::fromLatin1(MainWindowCaption), this);
    name->setObjectName("lbProdName");
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name->setFont(bold);
    auto* version = new QLabel(VersionText() + "\nNetwork-link emulator for Linux", this);
    version->setObjectName("lbVerInfo");
    auto link = [this](const char* objectName, const char* text, const QString& url) {
        auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url, text), this);
        label->setObjectName(objectName);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // External opening is off and linkActivated calls QDesktopServices::openUrl instead, so
        // any URL handler registered with QDesktopServices receives the link.
        label->setOpenExternalLinks(false);
        label->setCursor(Qt::PointingHandCursor);
        connect(label, &QLabel::linkActivated, this,
                [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
        return label;
    };
    auto* site = link("lbWebSite", "Web-site", QString::fromLatin1(MakerWebSite));
    auto* contact = link("lbContact", "Contact us", QString::fromLatin1(MakerWebSite) + "support/");
    auto* legal = new QLabel("This program is provided as is, without warranty of any kind. It changes the traffic of "
                             "the network adapter it emulates on: use it on test networks and with the consent of "
                             "their owners.",
                             this);
    legal->setObjectName("lbLawInfo");
    legal->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btOK");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The logo spans rows 0 to 3 of column 0. Column 1 takes all the extra width, and the button
    // box spans both columns on row 4.
    grid->addWidget(logo, 0, 0, 4, 1);
    grid->addWidget(name, 0, 1);
    grid->addWidget(version, 1, 1);
    auto* links = new QHBoxLayout;
    links->addWidget(site);
    links->addWidget(contact);
    links->addStretch(1);
    grid->addLayout(links, 2, 1);
    grid->addWidget(legal, 3, 1);
    grid->addWidget(buttons, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setMinimumSize(353, 283);
}

}  // namespace lagforge
