#pragma once
// The system's message boxes: modal, with the caption "Lagforge". The
// program's own messages use these, except the driver error at start-up and
// the hotkey registration error, which say more than one line.

#include "engine/MainThread.h"

#include <QString>

class QWidget;

namespace lagforge {

inline constexpr char MessageCaption[] = "Lagforge";

// Error icon, one OK button.
void ShowErrorBox(const QString& text, QWidget* parent = nullptr);
// Information icon, one OK button.
void ShowInfoBox(const QString& text, QWidget* parent = nullptr);
// Question icon, Yes and No; true for Yes.
bool ShowQuestionBox(const QString& text, QWidget* parent = nullptr);

// Engine reports shown in the error box, parented to the given window (which
// may change, e.g. once the main window exists).
class TMessageBoxes final : public IUserMessages {
public:
    explicit TMessageBoxes(QWidget* parent = nullptr) : FParent(parent) {}
    void SetParent(QWidget* parent) noexcept { FParent = parent; }
    void ShowError(const std::string& text) override;

private:
    QWidget* FParent;
};

}  // namespace lagforge
