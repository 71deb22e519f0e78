/*
 * Builds a main window and gathers pointers to its controls, so a test can drive and read them
 * directly. The constructor does the lookups, found() tells whether all of them succeeded, and
 * led() turns the displayed picture back into an image index. Check found() first, since led()
 * dereferences PicState without a test.
 */
#pragma once

#include "app/frmmain.h"
#include "app/imagelist.h"
#include "app/picturebox.h"
#include "link/winsock.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

// A fresh FrmMain with the controls that tests drive, found by name as a person finds
// them on screen.
struct WindowControls
{
    WindowControls()
    {
        // findChild matches type as well as object name, so a renamed or retyped control gives
        // null at run time, not a compile error.
        OptTCP = frm.findChild<QRadioButton *>("OptTCP");
        OptUDP = frm.findChild<QRadioButton *>("OptUDP");
        TxtIP = frm.findChild<QLineEdit *>("TxtIP");
        TxtRemotePort = frm.findChild<QLineEdit *>("TxtRemotePort");
        TxtLocalPort = frm.findChild<QLineEdit *>("TxtLocalPort");
        CmdStart = frm.findChild<QPushButton *>("CmdStart");
        PicState = frm.findChild<PictureBox *>("PicState");
        TxtSendInfo = frm.findChild<QPlainTextEdit *>("TxtSendInfo");
        Label3 = frm.findChild<QLabel *>("Label3");
        TxtRecvInfo = frm.findChild<QPlainTextEdit *>("TxtRecvInfo");
        Winsock1 = frm.findChild<Winsock *>("Winsock1");
    }

    bool found() const
    {
        return OptTCP && OptUDP && TxtIP && TxtRemotePort && TxtLocalPort && CmdStart && PicState &&
               TxtSendInfo && Label3 && TxtRecvInfo && Winsock1;
    }

    // 1 or 2 for the LED picture shown, 0 for anything else.
    int led() const
    {
        const QImage shown = PicState->picture().toImage();
        for (qint16 index : {LedOffImage, LedOnImage}) {
            // QImage equality compares content, so the picture need not come from this struct's
            // own list.
            if (shown == images.ListImage(index).toImage())
                return index;
        }
        return 0;
    }

    FrmMain frm;
    ImageList images;
    // These pointers are borrowed: the controls belong to frm and die with it.
    QRadioButton *OptTCP = nullptr;
    QRadioButton *OptUDP = nullptr;
    QLineEdit *TxtIP = nullptr;
    QLineEdit *TxtRemotePort = nullptr;
    QLineEdit *TxtLocalPort = nullptr;
    QPushButton *CmdStart = nullptr;
    PictureBox *PicState = nullptr;
    QPlainTextEdit *TxtSendInfo = nullptr;
    QLabel *Label3 = nullptr;
    QPlainTextEdit *TxtRecvInfo = nullptr;
    Winsock *Winsock1 = nullptr;
};
