// The one-label window with QtNetwork loaded as the program loads it (with its Kerberos and
// proxy libraries), so that what loading the endpoint's library at start-up costs shows apart
// from the rest of the program's start-up.

#include <QApplication>
#include <QHostAddress>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // One use of QtNetwork, so that the linker keeps the library as the program's does.
    const QHostAddress loopback(QHostAddress::LocalHost);
    QLabel window(QStringLiteral("接收到的短信"));
    window.setProperty("loopback", loopback.isLoopback());
    window.show();
    return app.exec();
}
