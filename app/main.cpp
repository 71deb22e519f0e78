#include "app/frmmain.h"
#include "link/programexit.h"
#include "telvorversion.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(FrmMain::applicationTitle());
    QApplication::setApplicationVersion(QString::fromLatin1(TelvorVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("telvor-embed"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/telvor-embed.png")));

    // Qt's own texts (the message box's OK button) follow the desktop's language.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    FrmMain frmMain;
    frmMain.show();
    // Closing the window ends the program at once; nothing is kept, so a host lookup still
    // running is not waited for.
    return EndWithoutWaiting(app.exec());
}
