/*
 * All three box functions go through one local helper. It builds a modal box with the shared
 * caption, runs it and returns the button pressed, and TMessageBoxes sends engine reports to the
 * error box.
 */
#include "ui/MessageBoxes.h"

#include <QMessageBox>

namespace lagforge {

namespace {

QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString& text, QWidget* parent,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, QString::fromLatin1(MessageCaption), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // With a parent only that window is blocked; without one the whole application is.
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void ShowErrorBox(const QString& text, QWidget* parent)
{
    ShowBox(QMessageBox::Critical, text, parent, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowInfoBox(const QString& text, QWidget* parent)
{
    ShowBox(QMessageBox::Information, text, parent, QMessageBox::Ok, QMessageBox::Ok);
}

bool ShowQuestionBox(const QString& text, QWidget* parent)
{
    return ShowBox(QMessageBox::Question, text, parent, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void TMessageBoxes::ShowError(const std::string& text)
{
    // fromStdString reads the engine's bytes as UTF-8.
    ShowErrorBox(QString::fromStdString(text), FParent);
}

}  // namespace lagforge
