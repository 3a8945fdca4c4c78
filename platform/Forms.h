#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;

// Short names for the Qt widgets that the windows are built from: a panel is a QFrame, a label a
// QLabel, an edit box a QLineEdit, a button a QPushButton.
using TPanel = QFrame;
using TLabel = QLabel;
using TEdit = QLineEdit;
using TButton = QPushButton;

// The application title of a program file: its name without the folder, cut before the
// first full stop, every letter after the first in lower case ("ABC.Tool.exe" -> "Abc").
QString ApplicationTitleOf(const QString& programFile);

// The text the default exception handling shows for an exception message: a full stop is
// added when the last byte comes after "." (so not after ".", a blank, a control character
// or one of "!" to "-").
std::string WithFullStop(std::string message);

// Base of the program's windows: a fixed-size window with only the close button in its
// title bar, centred on its screen the first time it is shown.
class TForm : public QWidget {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

signals:
    // The window has been closed (its close request was accepted).
    void Closed();

protected:
    // Fixes the client area at its current size; call once the layout is applied.
    void FixClientSize();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool centred_ = false;
};

// Stand-in for the class library's application object.
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Set once the message loop has ended, and never reset; readable from any thread.
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
    void SetTerminated() noexcept { terminated_.store(true, std::memory_order_release); }

    // The title of the running program file; it captions every message box.
    QString Title() const;

    // A routine that Initialize runs, in the order installed, once Qt's application object exists.
    void AddStartupHook(std::function<void()> hook);

    // Makes Qt's application object unless one exists already, applies the program-wide
    // settings (version, icon, fonts) and runs the start-up hooks.
    void Initialize(int& argc, char** argv);

    // Makes a window of the given class, owned by the application. The first one made is the
    // main window: closing it ends the message loop. If building throws, `form` is left null
    // and the exception goes on.
    template <class Form>
    void CreateForm(Form*& form)
    {
        form = nullptr;
        auto made = std::make_unique<Form>();
        made->winId();
        form = made.get();
        AdoptForm(std::move(made));
    }

    TForm* MainForm() const noexcept { return mainForm_; }

    // Shows the main window and runs the message loop until the main window is closed; then
    // the terminating flag is set.
    void Run();

    // Frees every window the application owns, the main window among them.
    void DestroyForms();

    // Frees Qt's application object if Initialize made it.
    void Finalize();

    // Runs one event handler so that no exception ever leaves it into Qt's event loop.
    template <class Handler>
    void Dispatch(Handler&& handler) noexcept
    {
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    // The default exception handling: EAbort is dropped, any other exception is shown in the
    // error box, and the caller goes on.
    void HandleException(std::exception_ptr error) noexcept;

    // The "Application Error" box for an exception that stopped the start-up.
    void ShowStartupError(std::exception_ptr error) noexcept;

private:
    void AdoptForm(std::unique_ptr<TForm> form);

    std::atomic<bool> terminated_{false};
    std::vector<std::function<void()>> startupHooks_;
    std::unique_ptr<QApplication> ownApplication_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

// The one application object; it exists before any unit's start-up runs.
TApplication& Application();

// Binds a button's click to a handler of its window, through the application's dispatcher.
// The handler gets the button as its sender.
template <class Form>
void BindClick(QAbstractButton* button, Form* form, void (Form::*handler)(QObject*))
{
    QObject::connect(button, &QAbstractButton::clicked, form, [button, form, handler] {
        Application().Dispatch([&] { (form->*handler)(button); });
    });
}
