#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// The class library's message boxes: modal, centred on the screen, one OK button.

enum class TMessageBoxKind {
    Message,          // ShowMessage: no icon, captioned with the application title
    Error,            // the default exception handling: error icon, the application title
    ApplicationError, // an exception that stopped the start-up: error icon, "Application Error"
};

// A box as it was built, handed to the test hook in place of showing it.
struct TMessageBoxSeen {
    TMessageBoxKind Kind;
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
    Qt::WindowModality Modality;
};

// While a hook is set, every box is built and handed to it instead of being shown, and
// counts as answered with OK when the hook returns. Returns the hook it replaces.
using TMessageBoxHook = std::function<void(const TMessageBoxSeen&)>;
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

// Shows the text and waits until the operator closes the box.
void ShowMessage(const QString& text);

// The box of the default exception handling.
void ShowErrorBox(const QString& text);

// The box for an exception that stopped the program before its window existed.
void ShowApplicationErrorBox(const QString& text);
