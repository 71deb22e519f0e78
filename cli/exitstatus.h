#pragma once

#include "sms/devicereport.h"

#include <QString>

#include <optional>

// What became of one number given to telvor send, in order of severity: the program's
// exit status is that of the worst outcome among its numbers.
enum class SendOutcome {
    Sent,
    // "1" and any failure code the module does not name.
    ModuleFailed,
    TooLong,
    ModuleTimedOut,
    // Still busy after the last retry.
    Busy,
    UnknownReport,
    NoAnswer,
    LinkFailed,
    // Through the gateway, with --wait: its status "unknown", the request reached the module
    // and no answer came back, so the SMS may have gone out.
    MaybeSent,
    Expired,
    Cancelled,
    // --wait-timeout passed before the message's final status.
    WaitTimedOut,
    // The gateway answered the request with an error: the request itself (400, 404, 413, 422),
    // the token (401, 403), or a gateway that cannot take it now (429, 503 and other 5xx).
    GatewayRefused,
    Unauthorized,
    GatewayBusy,
    // No answer within --timeout, after the last retry.
    GatewayTimedOut,
    // Refused connection, host not found, connection lost, TLS refused: after the last retry.
    GatewayUnreachable,
};

// 0 for Sent; every other outcome has a code of its own, growing with its severity.
int ExitStatus(SendOutcome outcome);

// The outcome's word in --json output: "sent", "failed", "too-long", "module-timeout",
// "busy", "unknown", "no-answer", "link-error"; through the gateway "maybe-sent", "expired",
// "cancelled", "wait-timeout", "refused", "unauthorized", "gateway-busy", "gateway-timeout",
// "unreachable".
QString OutcomeName(SendOutcome outcome);

// What a report answers about a request; nullopt for an incoming message, which answers
// nothing.
std::optional<SendOutcome> AnswerOutcome(const DeviceReport &report);

// What a final status of the gateway's (and its reason, for "failed") means here; nullopt
// while the message is still on its way (queued, sending).
std::optional<SendOutcome> GatewayStatusOutcome(const QString &status, const QString &reason);

// The exit statuses, one per line, for the help text.
QString ExitStatusHelp();
