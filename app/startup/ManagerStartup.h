#pragma once

#include <memory>

class login;
class mainwindow;

// The management program from its login on, as the program's entry runs it
// and as tests drive it: the login dialog over the backend login handler
// (run through the dialog seam), then the link to the service (service
// mode) or the in-process server core (local mode), the main window, and
// after the event loop the server core's stop. The login dialog stays,
// hidden, for as long as this object.
class ManagerStartup
{
public:
    ManagerStartup();
    ~ManagerStartup();
    ManagerStartup(const ManagerStartup &) = delete;
    ManagerStartup &operator=(const ManagerStartup &) = delete;

    // Runs the login dialog; true when it was accepted.
    bool runLogin();
    // After an accepted login: hands the login to the service link, or
    // initialises the server core; shows the main window; in local mode
    // starts the HTTPS listener. False when the listener could not start
    // (a box says why; the window is gone again).
    bool openMainWindow();
    // Local mode: stops the listener and shuts the server core down;
    // service mode: ends the link's keep-alive. Then the main window goes.
    void close();

    login *loginDialog() const { return m_login.get(); }
    mainwindow *window() const { return m_window.get(); }

    // Local mode: the database cannot be used, and the program ended
    // before its login.
    static constexpr int kUnusableDatabaseExitCode = 1;

    // The whole program after its start pause and single-instance check:
    // login, main window, event loop, stop. The program's exit code.
    int run();

private:
    bool reportUnusableDatabase();
    void linkToService();
    void reportServerStartFailure();

    // Declared before the window: the window goes before the dialog, as
    // the program's entry ends.
    std::unique_ptr<login> m_login;
    std::unique_ptr<mainwindow> m_window;
    bool m_serverRunning = false;
};
