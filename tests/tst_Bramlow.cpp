/*
 * Starts a private Xvfb server, runs the program on it, and acts as both observer and window
 * manager through plain Xlib calls. The server's display number goes into DISPLAY, which this
 * process's own connection and the child program then both use. The test finds the window by title
 * and process id, checks its size hints and position, sends it a close request and expects a
 * normal exit with code 0.
 */
#include <QProcess>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

// Runs the built program on a virtual X server, finds its window and closes it through the
// window system, as its close button does.
class tst_Bramlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsAndExitsZeroOnceItsWindowIsClosed();

private:
    // Returns 0 when no window matches yet, which lets the caller poll.
    Window findWindow(const QByteArray& title, qint64 pid);
    QByteArray property(Window window, const char* name, Atom type);

    QProcess xserver;
    Display* display = nullptr;
};

void tst_Bramlow::initTestCase()
{
    // -displayfd picks a free display and tells its number on standard output.
    xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY2(xserver.waitForStarted(10000), "Xvfb did not start; run scripts/install-deps.sh");
    QByteArray number;
    // The number may arrive in pieces, so reading goes on until the newline. A timeout or the
    // server's exit also ends the loop, and the check below then catches an empty result. For
    // example, "99" and a newline give ":99".
    while (!number.endsWith('\n') && xserver.waitForReadyRead(20000))
        number += xserver.readAllStandardOutput();
    QVERIFY2(!number.trimmed().isEmpty(), "Xvfb gave no display number");
    // Must come before XOpenDisplay, which reads DISPLAY when passed null, and before the program
    // starts, as it inherits this environment.
    qputenv("DISPLAY", ":" + number.trimmed());
    display = XOpenDisplay(nullptr);
    QVERIFY(display);
}

void tst_Bramlow::cleanupTestCase()
{
    // Runs even if initTestCase failed, so the connection may still be null. It is closed before
    // the server it talks to is stopped.
    if (display)
        XCloseDisplay(display);
    xserver.terminate();
    xserver.waitForFinished(10000);
}

// Returns the raw bytes of a window property, or an empty array if it cannot be read. At most 1024
// units of 32 bits, or 4096 bytes, are fetched.
QByteArray tst_Bramlow::property(Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    QByteArray value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType,
                           &format, &items, &left, &data) == Success && data) {
        // Xlib hands back format 32 items as C longs, which take 8 bytes each on 64-bit Linux.
        // Other formats use their own width, so format 8 gives 1 byte per item.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        value = QByteArray(reinterpret_cast<const char*>(data), int(items) * unit);
        XFree(data);
    }
    return value;
}

Window tst_Bramlow::findWindow(const QByteArray& title, qint64 pid)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // The list is copied so that Xlib's memory can be released before the windows are
        // examined.
        windows.assign(children, children + count);
        XFree(children);
    }
    for (Window window : windows) {
        const QByteArray pidBytes = property(window, "_NET_WM_PID", XA_CARDINAL);
        XWindowAttributes attributes;
        // Title and process id must both match, and the size check keeps the id from being read
        // out of an empty or short property. Requiring IsViewable skips a window that exists but
        // is not yet mapped, whose geometry may not be final.
        if (property(window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)) == title &&
            pidBytes.size() == int(sizeof(long)) && *reinterpret_cast<const long*>(pidBytes.constData()) == pid &&
            XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            return window;
    }
    return 0;
}

void tst_Bramlow::startsAndExitsZeroOnceItsWindowIsClosed()
{
    // A failed check returns from this function early, and destroying the QProcess then kills a
    // program that is still running.
    QProcess bramlow;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Forces the X11 backend, since with another platform plugin no window would appear on the
    // virtual server.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    bramlow.setProcessEnvironment(environment);
    bramlow.setProcessChannelMode(QProcess::ForwardedChannels);
    bramlow.start(QStringLiteral(BRAMLOW_PROGRAM), {});
    QVERIFY(bramlow.waitForStarted(10000));

    const QByteArray title = QStringLiteral("修复会员CardID值").toUtf8();
    Window window = 0;
    // The window appears some time after the process starts, so the search is repeated for up to
    // 20 seconds. The assignment inside the condition keeps the handle that was found.
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(title, bramlow.processId())) != 0, 20000);

    // Fixed size: the window manager is told it cannot be resized.
    XSizeHints hints{};
    long supplied = 0;
    QVERIFY(XGetWMNormalHints(display, window, &hints, &supplied));
    // The flags tell which hint fields were filled in, so they are checked before the sizes are
    // read. Equal minimum and maximum sizes are what make the window fixed.
    QVERIFY((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    QCOMPARE(QSize(hints.min_width, hints.min_height), QSize(487, 529));
    QCOMPARE(QSize(hints.max_width, hints.max_height), QSize(487, 529));

    // Centred on the 1024 by 768 screen.
    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(display, window, &attributes));
    // Half the spare width is (1024 - 487) / 2 = 268.5 and half the spare height is (768 - 529) /
    // 2 = 119.5, both rounded down.
    QCOMPARE(QRect(attributes.x, attributes.y, attributes.width, attributes.height), QRect(268, 119, 487, 529));

    // A WM_DELETE_WINDOW message asks the program to close the window itself. Destroying the
    // window or killing the client from here would not exercise its normal exit.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    QVERIFY(XSendEvent(display, window, False, NoEventMask, &close));
    // Xlib buffers requests, and the wait below makes no Xlib call that would send the event out.
    XFlush(display);

    QVERIFY(bramlow.waitForFinished(20000));
    QCOMPARE(bramlow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bramlow.exitCode(), 0);
}

// Runs the test without a GUI application object, so this process needs no display before Xvfb is
// up.
QTEST_GUILESS_MAIN(tst_Bramlow)
#include "tst_Bramlow.moc"
