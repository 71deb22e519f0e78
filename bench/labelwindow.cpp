// A second yardstick for start-up: the empty window plus one label with the program's own
// Chinese text (the caption of its receive frame), so that setting up fontconfig and loading
// the Latin and the CJK font, which any window with the program's texts needs, show apart
// from the program's own start-up.

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("接收到的短信"));
    window.show();
    return app.exec();
}
