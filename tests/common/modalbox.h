#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// Closes every message box that opens while it lives, pressing its OK button from a timer,
// and records what each box showed so that a test can check it afterwards.
class ModalBoxCloser : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };

    ModalBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, &ModalBoxCloser::closeOpenBox);
        m_timer.start(10);
    }

    QList<Seen> seen;

private:
    void closeOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.append({box->windowTitle(), box->text(), box->standardButtons(), box->icon()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer m_timer;
};
