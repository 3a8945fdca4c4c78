#include "Bramlow.h"

#include "Forms.h"
#include "Unit1.h"

int ProgramMain(int argc, char* argv[])
{
    // Start-up of the log writer (uSafeObjInitialization) goes here: its thread runs
    // before the application object is initialized.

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

    // Shutdown of the log writer (uSafeObjFinalization) goes here: it waits for its thread,
    // which reads the application's terminating flag until then.

    app.Finalize();
    return exitCode;
}
