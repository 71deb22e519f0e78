#pragma once

#include "link/linksettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// How to reach the module (a local port of 0, the system's pick, for send only) and how to
// write what comes back, for both commands.
struct LinkOptions : LinkSettings
{
    bool json = false;
};

// telvor send through the gateway's HTTP API instead of the module.
struct GatewayOptions
{
    // http:// or https://, perhaps with a path in front of /v1.
    QUrl url;
    // The bearer token; empty: none is sent.
    QByteArray token;
    // Trusted besides the system's authorities, for a gateway with a certificate of its own.
    QList<QSslCertificate> authorities;
    bool wait = false;
    std::chrono::milliseconds waitTimeout{600000};
    // The message's valid_for; 0: none.
    int validForSeconds = 0;
};

struct SendOptions
{
    // Set: the messages go to the gateway, and link names no module.
    std::optional<GatewayOptions> gateway;
    LinkOptions link;
    QStringList numbers;
    // nullopt: the text comes from standard input.
    std::optional<QString> text;
    // An empty text is refused unless asked for: a producer that printed nothing must not
    // send a blank alert.
    bool allowEmpty = false;
    // Bounds the connection attempt and each wait for an answer.
    std::chrono::milliseconds timeout{30000};
    int retries = 5;
};

struct ListenOptions
{
    LinkOptions link;
    // Empty: no --exec.
    QString program;
    QStringList programArguments;
    std::chrono::milliseconds execTimeout{60000};
};

// telvor's command line: which command, its options, the help texts and the verdict on
// the arguments.
class TelvorCommandLine
{
public:
    enum class Action { Send, Listen, Show, Error };

    static constexpr const char *ProgramName = "telvor";

    // arguments include the program name first, as QCoreApplication::arguments() gives them.
    Action parse(const QStringList &arguments);

    const SendOptions &sendOptions() const { return m_send; }
    const ListenOptions &listenOptions() const { return m_listen; }
    // The help or version text, for Action::Show.
    QString shownText() const { return m_shown; }
    // One line naming the mistake and where the help is, for Action::Error.
    QString errorText() const { return m_error; }

    static QString generalHelp();
    static QString sendHelp();
    static QString listenHelp();
    static QString versionText();

private:
    Action parseSend(const QStringList &rest);
    Action parseListen(const QStringList &rest);
    bool readGateway(QCommandLineParser &parser, const QString &url);
    bool readTokenFile(const QString &origin, const QString &path, QByteArray *token);
    bool readLink(QCommandLineParser &parser, LinkOptions *link);
    Action show(const QString &text);
    Action fail(const QString &error, const QString &command = QString());

    SendOptions m_send;
    ListenOptions m_listen;
    QString m_shown;
    QString m_error;
};
