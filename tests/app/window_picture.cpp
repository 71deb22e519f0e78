// Draws the real main window offscreen into a PNG file, for the README's picture.
#include "app/frmmain.h"

#include <QApplication>
#include <QPixmap>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        qCritical("usage: window_picture FILE.png");
        return 2;
    }
    FrmMain frmMain;
    frmMain.show();
    return frmMain.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
