#pragma once

#include "base/endpointtext.h"
#include "base/escaping.h"
#include "cli/arrivedreport.h"
#include "cli/exitstatus.h"
#include "process/console.h"

#include <QDateTime>
#include <QString>

// Standard output and standard error in UTF-8, each line flushed as soon as it is complete so
// that a pipe sees it at once; messages get the prefix "telvor: ".
Console StandardConsole();

// What became of one number.
struct SendResult
{
    QString number;
    SendOutcome outcome = SendOutcome::Sent;
    // The window's log line for the answer, without CR LF, or what happened instead.
    QString line;
    // Where the answer came from; the module's address as given when there was none.
    QString address;
    quint16 port = 0;
    qint64 elapsedMs = 0;
};

// What became of one number sent through the gateway, as far as is known.
struct GatewayResult
{
    QString number;
    // The gateway's message id; empty while it has given none.
    QString id;
    // nullopt while the message is on its way.
    std::optional<SendOutcome> outcome;
    // What the gateway last said of the message; empty while it said nothing.
    QString status;
    QString reason;
    QString module;
    int attempts = 0;
    // The word for what became of it: the status, or what happened instead.
    QString line;
    qint64 elapsedMs = 0;
};

// ISO 8601 with milliseconds and the local offset from UTC.
QString TimeStamp(const QDateTime &time);

// "TIME ADDRESS:PORT LINE", the line written visibly.
QString ReportLine(const ArrivedReport &arrived);
// {"time", "address", "port", "kind", "line"} and, for an incoming message, "number",
// "module_time" and "text", exactly as received.
QString ReportJson(const ArrivedReport &arrived);

// "NUMBER LINE", both written visibly.
QString ResultLine(const SendResult &result);
// {"kind": "result", "number", "result", "line", "address", "port", "elapsed_ms"}: the
// kind sets it apart from the incoming messages that arrive meanwhile.
QString ResultJson(const SendResult &result);

// "NUMBER ID LINE", with "-" for an id the gateway never gave.
QString GatewayResultLine(const GatewayResult &result);
// {"kind", "number", "id", "result", "status", "reason", "module", "attempts", "line",
// "gateway", "elapsed_ms"}: the kind "queued" once the gateway took the message, "result"
// for what became of it, with the words of a direct send's "result" where they mean the same.
QString GatewayResultJson(const GatewayResult &result, const QString &gateway);

// Follows the error when the module ended a TCP connection before it reported anything,
// as it does to every client but the one it serves.
QString OtherClientHint();
