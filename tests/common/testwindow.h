#pragma once

#include "app/frmmain.h"
#include "app/imagelist.h"
#include "app/picturebox.h"
#include "app/textbox.h"
#include "link/winsock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

// A fresh FrmMain driven the way an operator drives it: controls found by name as they
// are found on screen, text typed and buttons pressed with QTest, every message box that
// opens closed with its OK button and recorded. Helpers that can fail report it through
// QTest; callers check QTest::currentTestFailed() where it matters.
class TestWindow
{
public:
    struct SeenBox
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };

    TestWindow()
    {
        QObject::connect(&m_boxTimer, &QTimer::timeout, &frm, [this] { closeOpenBox(); });
        m_boxTimer.start(10);
    }

    template <typename Control> Control *control(const char *name) const
    {
        auto *found = frm.findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("the window has no %s named %s", Control::staticMetaObject.className(), name);
        return found;
    }

    Winsock *winsock() const { return control<Winsock>("Winsock1"); }

    // Replaces the whole text of a line edit or plain text edit by typing it.
    void type(const char *box, const QString &text) const
    {
        QWidget *widget = control<QWidget>(box);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_Delete);
        QTest::keyClicks(widget, text);
    }

    void press(const char *button) const
    {
        QTest::mouseClick(control<QAbstractButton>(button), Qt::LeftButton);
    }

    // TxtIP becomes 127.0.0.1, so that nothing the window opens leaves loopback.
    void typeLoopback(quint16 remotePort) const
    {
        type("TxtIP", QStringLiteral("127.0.0.1"));
        type("TxtRemotePort", QString::number(remotePort));
    }

    // The log's text with every line break as CR LF, as the program reads it.
    QString log() const { return TextWithCrLf(control<QPlainTextEdit>("TxtRecvInfo")); }

    // LedOffImage or LedOnImage for the LED picture shown, 0 for anything else.
    int led() const
    {
        const QImage shown = control<PictureBox>("PicState")->picture().toImage();
        for (qint16 index : {LedOffImage, LedOnImage}) {
            if (shown == m_images.ListImage(index).toImage())
                return index;
        }
        return 0;
    }

    // Texts of the boxes closed so far, in the order they opened.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const SeenBox &box : seenBoxes)
            texts.append(box.text);
        return texts;
    }

    FrmMain frm;
    QList<SeenBox> seenBoxes;

private:
    void closeOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenBoxes.append({box->windowTitle(), box->text(), box->standardButtons(), box->icon()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    ImageList m_images;
    QTimer m_boxTimer;
};
