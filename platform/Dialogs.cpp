/*
 * Builds a one-button modal box for each message and runs it until the operator answers; while a
 * hook is set, the hook gets the box's contents instead and the call returns at once.
 */
#include "Dialogs.h"

#include "Forms.h"

#include <utility>

namespace {

// Made on first use, so a hook can be set even during another unit's static initialisation.
TMessageBoxHook& Hook()
{
    static TMessageBoxHook hook;
    return hook;
}

void ShowBox(TMessageBoxKind kind, const QString& caption, QMessageBox::Icon icon, const QString& text)
{
    // No parent: the box centres itself on the screen rather than over a window.
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    // Otherwise Qt guesses the format, and a message containing tags would be rendered as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (const TMessageBoxHook& hook = Hook()) {
        hook({kind, box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.windowModality()});
        return;
    }
    box.exec();
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

void ShowMessage(const QString& text)
{
    ShowBox(TMessageBoxKind::Message, Application().Title(), QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& text)
{
    ShowBox(TMessageBoxKind::Error, Application().Title(), QMessageBox::Critical, text);
}

void ShowApplicationErrorBox(const QString& text)
{
    ShowBox(TMessageBoxKind::ApplicationError, QStringLiteral("Application Error"), QMessageBox::Critical, text);
}
