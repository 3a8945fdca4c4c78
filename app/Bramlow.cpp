#include "Bramlow.h"

#include "Forms.h"
#include "Unit1.h"
#include "uSafeObj.h"

#include <cstdio>

int ProgramMain(int argc, char* argv[])
{
    // The log thread runs before the application object is initialized. Without it the
    // start-up is abandoned before any window exists.
    try {
        uSafeObjInitialization();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    TApplication& app = Application();
    app.Initialize(argc, argv);
    int exitCode = 0;
    try {
        app.CreateForm(Form1);
    } catch (...) {
        Form1 = nullptr;
        app.ShowStartupError(std::current_exception());
        exitCode = 1;
    }
    if (exitCode == 0)
        app.Run();
    app.DestroyForms();
    Form1 = nullptr;

    // Waits for the log thread, which reads the application's terminating flag until then.
    uSafeObjFinalization();

    app.Finalize();
    return exitCode;
}
