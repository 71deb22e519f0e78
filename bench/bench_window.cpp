// A real FrmMain in a process of its own, for benchmarks that watch the process from
// outside: shown, in UDP mode, bound to a free port for the module's address 127.0.0.1,
// driven through its controls as an operator would. Prints "bound PORT" and runs until its
// standard input ends.

#include "bench/receivers.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WindowReceiver window;
    std::printf("bound %d\n", window.bindUdp());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    return app.exec();
}
