#pragma once

#include "link/linksettings.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// Everything the command line and the configuration file set.
struct GatewayOptions
{
    LinkSettings module;
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 8080;
    QString databasePath;
    // Empty: no tokens file, which only a loopback address allows.
    QString tokensFile;
    int maxAttempts = 5;
    std::chrono::milliseconds answerTimeout{30000};
    qsizetype alertMaxLength = 160;
    qint64 maxQueued = 100000;
    // Empty: incoming messages are only stored.
    QUrl incomingUrl;
    QString incomingSecretFile;
    // Empty: no --exec.
    QString execProgram;
    QStringList execArguments;
    std::chrono::milliseconds execTimeout{60000};
};

// Where the database lives by default: telvor.db in $STATE_DIRECTORY (set by systemd), else
// in $XDG_STATE_HOME/telvor/, else in ~/.local/state/telvor/.
QString DefaultDatabasePath(const QProcessEnvironment &environment);

// "tcp://HOST:PORT" or "udp://HOST:PORT?local-port=N"; nullopt with the reason in error.
std::optional<LinkSettings> ParseModuleUrl(const QString &text, QString *error);

// telvor-gateway's command line and its configuration file (--config, INI): the same names
// in both, the command line winning.
class GatewayCommandLine
{
public:
    enum class Outcome { Run, Help, Version, Error };

    GatewayCommandLine();

    // arguments include the program name first, as QCoreApplication::arguments() gives them.
    Outcome parse(const QStringList &arguments, const QProcessEnvironment &environment);

    const GatewayOptions &options() const { return m_options; }
    // One line naming the setting, for Outcome::Error.
    QString errorText() const { return m_error; }
    QString helpText() const;
    static QString versionText();

private:
    bool readSettings(const QProcessEnvironment &environment);
    bool readConfigFile();
    std::optional<QString> value(const QString &name) const;
    bool readModule();
    bool readListen();
    bool readDatabase(const QProcessEnvironment &environment);
    bool readNumber(const QString &name, qint64 least, qint64 most, qint64 *number);
    bool readIncoming();
    bool readExecTimeout();
    bool fail(const QString &error);

    QCommandLineParser m_parser;
    QHash<QString, QString> m_configured;
    GatewayOptions m_options;
    QString m_error;
};
