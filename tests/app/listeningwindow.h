#pragma once

#include "tests/common/testwindow.h"

#include <QTcpServer>

// A fresh, shown window with a TCP listener on 127.0.0.1, TxtIP and TxtRemotePort aimed
// at it and a local port that the system picks.
struct ListeningWindow : TestWindow
{
    ListeningWindow()
    {
        listening = server.listen(QHostAddress::LocalHost);
        typeLoopback(server.serverPort());
        type("TxtLocalPort", QStringLiteral("0"));
        frm.show();
    }

    QTcpServer server;
    bool listening = false;
};
