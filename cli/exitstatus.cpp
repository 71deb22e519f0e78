#include "cli/exitstatus.h"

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
    }
    return 8;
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
    }
    return QStringLiteral("link-error");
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
        QStringLiteral("With several numbers the status is that of the worst outcome (the "
                       "highest code)."),
    }
        .join(u'\n');
}
