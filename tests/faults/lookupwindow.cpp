// The program's window as telvor-embed runs it, told to connect to a host name; once the
// lookup has started it closes the window and says so on standard output, then ends the
// way the program does. Usage: lookupwindow HOSTNAME
#include "app/frmmain.h"
#include "link/programexit.h"
#include "link/winsock.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lookupwindow HOSTNAME\n");
        return 2;
    }
    FrmMain frmMain;
    frmMain.show();
    frmMain.findChild<QLineEdit *>(QStringLiteral("TxtIP"))
        ->setText(QString::fromLocal8Bit(argv[1]));
    frmMain.findChild<QPushButton *>(QStringLiteral("CmdStart"))->click();
    const auto *winsock = frmMain.findChild<Winsock *>(QStringLiteral("Winsock1"));
    if (winsock->State() != Winsock::StateResolving) {
        std::fprintf(stderr, "the endpoint is in state %d, not looking up\n", winsock->State());
        return 1;
    }
    QTimer::singleShot(200, &frmMain, [&frmMain] {
        std::printf("closing\n");
        std::fflush(stdout);
        frmMain.close();
    });
    return EndWithoutWaiting(app.exec());
}
