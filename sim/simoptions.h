#pragma once

#include "sim/peer.h"
#include "sim/replypolicy.h"
#include "sim/reportpacer.h"
#include "telvorversion.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QStringList>

#include <optional>

// Everything the command line sets.
struct SimOptions
{
    QHostAddress listenAddress{QHostAddress::LocalHost};
    // 1234 is the program's default remote port; 0 lets the system choose a free one.
    quint16 tcpPort = 1234;
    quint16 udpPort = 1234;
    // "ok" at once.
    ReplyPolicy reply;
    // Report texts of the --incoming messages, in the order given.
    QStringList incomingReports;
    // Repeat the incoming messages this often; 0: once per peer.
    int everyMs = 0;
    // The UDP peer known from the start, as a module set to send to the PC's address has
    // one; otherwise the first UDP request makes one known.
    std::optional<Peer> udpPeer;
    // The least time between two reports.
    int gapMs = ReportPacer::GapMs;
};

// The simulator's command line: its options, its help text and its verdict on the
// arguments.
class SimCommandLine
{
public:
    enum class Outcome { Run, Help, Version, Error };

    static constexpr const char *ProgramName = "telvor-sim";
    static constexpr const char *Version = TelvorVersion;

    SimCommandLine();

    // arguments include the program name first, as QCoreApplication::arguments() gives them.
    Outcome parse(const QStringList &arguments);

    const SimOptions &options() const { return m_options; }
    // One line, without the program name, for Outcome::Error.
    QString errorText() const { return m_error; }
    QString helpText() const;
    QString versionText() const;

private:
    bool readOptions();
    bool readIncoming();
    bool readUdpPeer();
    bool readMilliseconds(const QCommandLineOption &option, int *value);
    bool readTimes(int *delayMs);
    bool fail(const QString &error);

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_listen;
    QCommandLineOption m_tcpPort;
    QCommandLineOption m_udpPort;
    QCommandLineOption m_reply;
    QCommandLineOption m_delay;
    QCommandLineOption m_incoming;
    QCommandLineOption m_every;
    QCommandLineOption m_udpPeer;
    QCommandLineOption m_gap;
    SimOptions m_options;
    QString m_error;
};
