#pragma once

#include "app/frmmain.h"

#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>

class QPlainTextEdit;

// What takes the benchmark's reports in: the real window, or a bare receiver that does
// the same decoding and parsing with no window, as the yardstick.
class Receiver
{
public:
    virtual ~Receiver() = default;
    // Starts listening for datagrams from 127.0.0.1; gives the port they are to go to.
    // Datagrams may be sent as soon as it returns.
    virtual quint16 bindUdp() = 0;
    // Starts connecting to the sender on 127.0.0.1; linked() follows once connected.
    virtual void connectTcp(quint16 port) = 0;
    // Log lines so far (read once at the end; may be slow).
    virtual int lineCount() const = 0;
    virtual QString lastLine() const = 0;
    // The UDP socket's receive buffer as the system granted it, once bound.
    virtual int receiveBufferBytes() = 0;

    std::function<void()> linked = [] {};
    std::function<void()> delivered = [] {};
};

// Receives, decodes, parses and formats, and keeps only the last line.
class BareReceiver : public Receiver
{
public:
    BareReceiver();
    quint16 bindUdp() override;
    void connectTcp(quint16 port) override;
    int lineCount() const override { return m_lines; }
    QString lastLine() const override { return m_lastLine; }
    int receiveBufferBytes() override;

private:
    void readDatagrams();
    void readStream();
    void handle(const QByteArray &delivery);

    QUdpSocket m_udp;
    QTcpSocket m_tcp;
    int m_lines = 0;
    QString m_lastLine;
};

// A real FrmMain, shown, driven through its controls as an operator would.
class WindowReceiver : public Receiver
{
public:
    WindowReceiver();
    quint16 bindUdp() override;
    void connectTcp(quint16 port) override;
    int lineCount() const override;
    QString lastLine() const override;
    int receiveBufferBytes() override;

    FrmMain &window() { return m_window; }

private:
    FrmMain m_window;
    QPlainTextEdit *m_log = nullptr;
};
