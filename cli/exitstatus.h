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
};

// 0 for Sent; every other outcome has a code of its own, growing with its severity.
int ExitStatus(SendOutcome outcome);

// The outcome's word in --json output: "sent", "failed", "too-long", "module-timeout",
// "busy", "unknown", "no-answer", "link-error".
QString OutcomeName(SendOutcome outcome);

// What a report answers about a request; nullopt for an incoming message, which answers
// nothing.
std::optional<SendOutcome> AnswerOutcome(const DeviceReport &report);

// The exit statuses, one per line, for the help text.
QString ExitStatusHelp();
