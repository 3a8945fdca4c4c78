/*
 * Carries the program from start-up to exit around Qt's application object. Initialize makes that
 * object and runs the hooks, AdoptForm takes over each window from CreateForm, and Run shows the
 * first one and loops until its Closed signal calls exit. DestroyForms and then Finalize take
 * things down in the opposite order, since widgets need a living QApplication. Exceptions reach
 * the operator as message boxes, through HandleException or ShowStartupError.
 */
#include "Forms.h"

#include "AnsiString.h"
#include "Dialogs.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>

#include <filesystem>
#include <system_error>

namespace {

// The running program file, read from the system rather than from argv[0], which the
// caller chooses.
QString ProgramFile()
{
    // With an error code the call reports failure here instead of throwing; the program file, and
    // with it the title, is then empty.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QString() : QString::fromStdString(file.string());
}

// Windows' Song typeface is not on Linux desktops; a Song-style face of the same coverage
// keeps the Chinese captions in the intended style and never as boxes.
void InstallFontSubstitutes()
{
    static const bool installed = [] {
        const QStringList song{QStringLiteral("AR PL UMing CN")};
        QFont::insertSubstitutions(QStringLiteral("宋体"), song);
        QFont::insertSubstitutions(QStringLiteral("SimSun"), song);
        return true;
    }();
    Q_UNUSED(installed);
}

// The stop is added before decoding, because WithFullStop judges the last byte, not the last
// character.
QString ExceptionText(const std::string& message) { return FromAnsi(WithFullStop(message)); }

} // namespace

QString ApplicationTitleOf(const QString& programFile)
{
    // Without a separator the index is -1 and mid(0) keeps the whole name. "/opt/ABC.Tool.exe"
    // gives "ABC.Tool.exe", then "ABC", then "A" + "bc".
    const qsizetype folderEnd = programFile.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]")));
    QString title = programFile.mid(folderEnd + 1);
    const qsizetype dot = title.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        title.truncate(dot);
    return title.left(1) + title.mid(1).toLower();
}

std::string WithFullStop(std::string message)
{
    // The cast matters where char is signed: the last byte of a Chinese character is often 0x80 or
    // more, which would compare as negative and get no stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    InstallFontSubstitutes();
    // Lets a skin's style sheet paint the window's background.
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void TForm::FixClientSize() { setFixedSize(size()); }

void TForm::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, as on restoring a minimised window.
    // Those, and later shows by the program, leave the window where the operator put it.
    if (!centred_ && !event->spontaneous()) {
        centred_ = true;
        if (const QScreen* where = screen()) {
            // move() places the frame, title bar included, so the frame's rectangle is the one to
            // centre.
            QRect place = frameGeometry();
            place.moveCenter(where->availableGeometry().center());
            move(place.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit Closed();
}

TApplication::TApplication() = default;

// While Qt's object still exists, the members go in reverse order of declaration: forms_ before
// ownApplication_, so the widgets die first.
TApplication::~TApplication()
{
    // Past the end of main Qt is gone; freeing widgets then would crash on the way out.
    if (!QCoreApplication::instance()) {
        for (auto& form : forms_)
            (void)form.release();
        (void)ownApplication_.release();
    }
}

QString TApplication::Title() const
{
    static const QString title = ApplicationTitleOf(ProgramFile());
    return title;
}

void TApplication::AddStartupHook(std::function<void()> hook) { startupHooks_.push_back(std::move(hook)); }

void TApplication::Initialize(int& argc, char** argv)
{
    // An object made elsewhere is used but not owned, and Finalize then frees nothing.
    // QApplication keeps the reference to argc, so argc and argv must outlive it.
    if (!QCoreApplication::instance())
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(BRAMLOW_VERSION));
    // Only closing the main window ends the program, as with the class library.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallFontSubstitutes();
    const QIcon icon(QStringLiteral(":/MAINICON"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    for (const auto& hook : startupHooks_)
        hook();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form)
{
    if (!mainForm_) {
        mainForm_ = form.get();
        QObject::connect(mainForm_, &TForm::Closed, [] { QCoreApplication::exit(0); });
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_) {
        mainForm_->show();
        QApplication::exec();
    }
    SetTerminated();
}

void TApplication::DestroyForms()
{
    // Cleared first, so that MainForm() gives null rather than a dying window while destructors
    // run. Windows go last made first, an order that clear() would not promise.
    mainForm_ = nullptr;
    while (!forms_.empty())
        forms_.pop_back();
}

void TApplication::Finalize() { ownApplication_.reset(); }

void TApplication::HandleException(std::exception_ptr error) noexcept
{
    // The outer try is needed because the function is noexcept: an exception from the box itself
    // would end the program.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
        } catch (const Exception& e) {
            ShowErrorBox(ExceptionText(e.Message()));
        } catch (const std::exception& e) {
            ShowErrorBox(ExceptionText(e.what()));
        } catch (...) {
            ShowErrorBox(QStringLiteral("An exception of unknown type was raised."));
        }
    } catch (...) {
        // Showing the box failed too (out of memory, say); going on is all that is left.
    }
}

void TApplication::ShowStartupError(std::exception_ptr error) noexcept
{
    try {
        QString className = QStringLiteral("unknown");
        QString message;
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            className = QString::fromStdString(e.ClassName());
            message = ExceptionText(e.Message());
        } catch (const std::exception& e) {
            className = QString::fromStdString(ExceptionClassName(e));
            message = ExceptionText(e.what());
        } catch (...) {
        }
        const QString module = ProgramFile().section(QLatin1Char('/'), -1);
        // The three-argument arg() replaces all the markers in one pass, so a "%1" inside the
        // message stays as it is.
        ShowApplicationErrorBox(QStringLiteral("Exception %1 in module %2.\n%3").arg(className, module, message));
    } catch (...) {
    }
}

TApplication& Application()
{
    // Made on the first call, so units can add start-up hooks from static initialisers in whatever
    // order these run.
    static TApplication application;
    return application;
}
