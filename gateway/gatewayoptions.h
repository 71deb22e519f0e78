#pragma once

#include "gateway/sending/modulesettings.h"
#include "link/linksettings.h"
#include "store/database.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// Everything the command line and the configuration file set.
struct GatewayOptions
{
    // At least one, their names different.
    QList<ModuleSettings> modules;
    // This gateway's name among those that share a database: its claims are written with it.
    QString name;
    // How long a claimed message stays this gateway's without a renewal.
    qint64 leaseMs = 60000;
    // Modules of other gateways on the database that "via" may name even while no gateway
    // runs them.
    QStringList knownModules;
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 8080;
    // Both or neither: HTTPS on the listening address with this PEM certificate and key.
    QString tlsCertificateFile;
    QString tlsKeyFile;
    // Connections open at once from one client address; the rest are refused.
    int maxConnectionsPerClient = 32;
    StoreLocation database;
    // PostgreSQL only; empty: no password, or libpq finds it (PGPASSFILE).
    QString databasePasswordFile;
    // Empty: no tokens file, which only a loopback address allows.
    QString tokensFile;
    // How long an HTTP request waits for the store before it is answered 503 store-timeout.
    std::chrono::milliseconds storeTimeout{5000};
    int maxAttempts = 5;
    std::chrono::milliseconds answerTimeout{30000};
    // In UTF-16 code units; an alert is cut to alertMaxLength, which is at most maxTextLength.
    qsizetype maxTextLength = 1600;
    qsizetype alertMaxLength = 160;
    qint64 maxQueued = 100000;
    // Empty: incoming messages are only stored.
    QUrl incomingUrl;
    QString incomingSecretFile;
    // Empty: an https:// receiver is checked against the system's certificate authorities.
    QString incomingCaFile;
    // Empty: no status callbacks.
    QUrl statusUrl;
    // Empty: the callbacks are signed with incomingSecretFile.
    QString statusSecretFile;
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

// The name a module given by its URL alone goes by.
inline constexpr char SoleModuleName[] = "module";

// "NAME=URL", or a URL alone, named SoleModuleName; nullopt with the reason in error.
std::optional<ModuleSettings> ParseModuleOption(const QString &text, QString *error);

// Whether a text may name a module or a gateway: 1 to 63 letters, digits, ".", "_" or "-".
bool IsValidName(const QString &name);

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
    QStringList values(const QString &name) const;
    bool readModules();
    std::optional<QList<std::pair<QString, QString>>> namedValues(const QString &name);
    ModuleSettings *ruledModule(const QString &option, const QString &name, QStringList *ruled);
    bool readModuleLimits();
    bool readSendWindows();
    bool readKnownModules();
    bool readName();
    bool readListen();
    bool readTls();
    bool readDatabase(const QProcessEnvironment &environment);
    bool readTextLengths();
    bool readNumber(const QString &name, qint64 least, qint64 most, qint64 *number);
    bool readIncoming();
    bool readStatus();
    bool readReceiverUrl(const QString &name, QUrl *url);
    bool readIncomingCaFile();
    bool readConfiguredExec();
    bool readExecTimeout();
    bool fail(const QString &error);

    QCommandLineParser m_parser;
    QHash<QString, QString> m_configured;
    GatewayOptions m_options;
    QString m_error;
};
