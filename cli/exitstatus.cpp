#include "cli/exitstatus.h"

#include <QHash>
#include <QStringList>

int ExitStatus(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Sent:
        return 0;
    case SendOutcome::ModuleFailed:
        return 1;
    case SendOutcome::TooLong:
        return 3;
    case SendOutcome::ModuleTimedOut:
        return 4;
    case SendOutcome::Busy:
        return 5;
    case SendOutcome::UnknownReport:
        return 6;
    case SendOutcome::NoAnswer:
        return 7;
    case SendOutcome::LinkFailed:
        return 8;
    case SendOutcome::MaybeSent:
        return 9;
    case SendOutcome::Expired:
        return 10;
    case SendOutcome::Cancelled:
        return 11;
    case SendOutcome::WaitTimedOut:
        return 12;
    case SendOutcome::GatewayRefused:
        return 13;
    case SendOutcome::Unauthorized:
        return 14;
    case SendOutcome::GatewayBusy:
        return 15;
    case SendOutcome::GatewayTimedOut:
        return 16;
    case SendOutcome::GatewayUnreachable:
        return 17;
    }
    return 17;
}

QString OutcomeName(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Sent:
        return QStringLiteral("sent");
    case SendOutcome::ModuleFailed:
        return QStringLiteral("failed");
    case SendOutcome::TooLong:
        return QStringLiteral("too-long");
    case SendOutcome::ModuleTimedOut:
        return QStringLiteral("module-timeout");
    case SendOutcome::Busy:
        return QStringLiteral("busy");
    case SendOutcome::UnknownReport:
        return QStringLiteral("unknown");
    case SendOutcome::NoAnswer:
        return QStringLiteral("no-answer");
    case SendOutcome::LinkFailed:
        return QStringLiteral("link-error");
    case SendOutcome::MaybeSent:
        return QStringLiteral("maybe-sent");
    case SendOutcome::Expired:
        return QStringLiteral("expired");
    case SendOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case SendOutcome::WaitTimedOut:
        return QStringLiteral("wait-timeout");
    case SendOutcome::GatewayRefused:
        return QStringLiteral("refused");
    case SendOutcome::Unauthorized:
        return QStringLiteral("unauthorized");
    case SendOutcome::GatewayBusy:
        return QStringLiteral("gateway-busy");
    case SendOutcome::GatewayTimedOut:
        return QStringLiteral("gateway-timeout");
    case SendOutcome::GatewayUnreachable:
        return QStringLiteral("unreachable");
    }
    return QStringLiteral("unreachable");
}

std::optional<SendOutcome> AnswerOutcome(const DeviceReport &report)
{
    const std::optional<SendAnswer> answer = ReadSendAnswer(report);
    if (!answer) {
        return std::nullopt;
    }
    switch (*answer) {
    case SendAnswer::Sent:
        return SendOutcome::Sent;
    case SendAnswer::TooLong:
        return SendOutcome::TooLong;
    case SendAnswer::NetworkTimeout:
        return SendOutcome::ModuleTimedOut;
    case SendAnswer::Busy:
        return SendOutcome::Busy;
    case SendAnswer::Unknown:
        return SendOutcome::UnknownReport;
    case SendAnswer::Failed:
        break;
    }
    return SendOutcome::ModuleFailed;
}

std::optional<SendOutcome> GatewayStatusOutcome(const QString &status, const QString &reason)
{
    static const QHash<QString, SendOutcome> finals{
        {QStringLiteral("sent"), SendOutcome::Sent},
        {QStringLiteral("unknown"), SendOutcome::MaybeSent},
        {QStringLiteral("expired"), SendOutcome::Expired},
        {QStringLiteral("cancelled"), SendOutcome::Cancelled},
    };
    static const QHash<QString, SendOutcome> failures{
        {QStringLiteral("too-long"), SendOutcome::TooLong},
        {QStringLiteral("module-timeout"), SendOutcome::ModuleTimedOut},
        {QStringLiteral("module-busy"), SendOutcome::Busy},
    };
    if (status == u"failed") {
        return failures.value(reason, SendOutcome::ModuleFailed);
    }
    const auto found = finals.constFind(status);
    return found == finals.cend() ? std::nullopt : std::optional<SendOutcome>(*found);
}

QString ExitStatusHelp()
{
    return QStringList{
        QStringLiteral("  0  every number was sent (listen: ended by SIGINT or SIGTERM)"),
        QStringLiteral("  1  the module reported that sending failed"),
        QStringLiteral("  2  bad command line (a NUMBER that is not + and 1 to 20 digits "
                       "among it), an\n     empty text without --allow-empty, standard input "
                       "closed, or a text that\n     is not UTF-8"),
        QStringLiteral("  3  the module reported the text too long"),
        QStringLiteral("  4  the module reported no response from the mobile network"),
        QStringLiteral("  5  the module was still busy after the last retry"),
        QStringLiteral("  6  the module gave a report telvor does not know"),
        QStringLiteral("  7  no answer from the module within --timeout"),
        QStringLiteral("  8  link failure: refused, timed out, host not found, no route, "
                       "dropped by the\n     module, or the UDP port could not be bound"),
        QStringLiteral("Through --gateway, with --wait a failed message gives 1, 3, 4 or 5 by "
                       "its reason\n(module-failed, too-long, module-timeout, module-busy), "
                       "and:"),
        QStringLiteral("  9  the gateway's status unknown: no answer came from the module, the "
                       "SMS may\n     have gone out"),
        QStringLiteral(" 10  expired: its --valid-for passed before it could go"),
        QStringLiteral(" 11  cancelled on the gateway before it went out"),
        QStringLiteral(" 12  no final status within --wait-timeout"),
        QStringLiteral(" 13  the gateway refused the request (400, 404, 413, 422)"),
        QStringLiteral(" 14  the gateway refused the token (401, 403)"),
        QStringLiteral(" 15  the gateway cannot take it now (429, 503 after the last retry, "
                       "other 5xx)"),
        QStringLiteral(" 16  no answer from the gateway within --timeout, after the last retry"),
        QStringLiteral(" 17  the gateway unreachable: refused, host not found, connection lost "
                       "or TLS\n     refused, after the last retry"),
        QStringLiteral("With several numbers the status is that of the worst outcome (the "
                       "highest code)."),
    }
        .join(u'\n');
}
