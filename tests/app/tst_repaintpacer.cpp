#include "tests/common/testwindow.h"

#include <QLabel>

#include <functional>

// The window paints at most every so often, yet every change reaches a paint: a burst of
// changes, each asking for a paint within the interval of the one before, ends with the
// control painted as it was left.
class TestRepaintPacer : public QObject
{
    Q_OBJECT
private slots:
    void lastChangeIsPainted_data();
    void lastChangeIsPainted();
};

namespace {

// Records the text a control shows each time it is painted.
class PaintedText : public QObject
{
public:
    PaintedText(QWidget *control, std::function<QString()> text) : m_text(std::move(text))
    {
        control->installEventFilter(this);
    }
    QString last() const { return m_last; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_last = m_text();
        return false;
    }

private:
    std::function<QString()> m_text;
    QString m_last;
};

} // namespace

void TestRepaintPacer::lastChangeIsPainted_data()
{
    QTest::addColumn<QString>("typedInto");
    QTest::addColumn<QString>("watched");
    QTest::newRow("number box") << "TxtSendNum"
                                << "TxtSendNum";
    QTest::newRow("counter of the message text") << "TxtSendInfo"
                                                 << "Label3";
}

void TestRepaintPacer::lastChangeIsPainted()
{
    QFETCH(QString, typedInto);
    QFETCH(QString, watched);
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    QWidget *box = w.control<QWidget>(qPrintable(typedInto));
    QWidget *control = w.control<QWidget>(qPrintable(watched));
    const auto shown = [control] {
        if (auto *label = qobject_cast<QLabel *>(control))
            return label->text();
        return qobject_cast<QLineEdit *>(control)->text();
    };
    PaintedText painted(control, shown);
    box->setFocus();
    // Each key is handled and asks for a paint at once, far faster than the interval.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(box, Qt::Key_9);
    QTRY_COMPARE(painted.last(), shown());
}

QTEST_MAIN(TestRepaintPacer)
#include "tst_repaintpacer.moc"
