#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <optional>

// A device report: the whole decoded text of one delivery from the module.

enum class ReportKind { IncomingMessage, SendSucceeded, SendFailed, OtherReport };

// All fields but Kind are texts; fields that a kind does not have stay empty.
struct DeviceReport
{
    ReportKind Kind = ReportKind::OtherReport;
    QString NumberLength;
    QString PhoneNumber;
    QString TimeLength;
    QString TimeText;
    QString MessageText;
    QString FailureCode;
};

// Why the module says a message was not sent: the digit after "2" in its failure report.
enum class FailureReason {
    TooLong,        // "0"
    ModuleFailed,   // "1"
    NetworkTimeout, // "2": no response from the mobile network
    Busy,           // "3": the previous message is still being sent
    Unnamed,        // any other code, or none
};

// The reason that a failure code names.
FailureReason ReadFailureReason(const QString &failureCode);

// The code the module sends for reason: "0" to "3", and for Unnamed "9", which names none.
QChar FailureCode(FailureReason reason);

// What a report answers about the request before it, grouped as every program acts on it:
// "20" too long, "22" no response from the mobile network, "23" busy; "21" and any code the
// module does not name failed; a report of no kind known (OtherReport) unknown.
enum class SendAnswer { Sent, TooLong, NetworkTimeout, Busy, Failed, Unknown };

// nullopt for an incoming message, which answers no request.
std::optional<SendAnswer> ReadSendAnswer(const DeviceReport &report);

// Takes one report apart (positions and lengths in UTF-16 code units; a piece that runs
// past the end is cut short or empty). No report (nullopt) when an IncomingMessage has a
// NumberLength or TimeLength that is not a number.
//
// A length text counts as a number only when it is one or two ASCII digits "0"-"9"
// (value 0..99). One digit happens only when the report ends there ("0000", "005123455").
// Empty text, a blank, a sign, a decimal point, letters or any other digit (full-width,
// Arabic-Indic, ...) mean no report.
std::optional<DeviceReport> ParseDeviceReport(const QString &text);

// The report that one delivery's bytes carry: ParseDeviceReport of their wire text.
std::optional<DeviceReport> ReadDeviceReport(const QByteArray &delivery);

// The log line for a report, without a line end: the window ends it with CR LF, telvor with
// its own line end or inside a JSON string.
QString ReportLineText(const DeviceReport &report);

// Report texts as the module sends them, for the module simulator.

// "1".
QString BuildSuccessReport();

// "2" followed by code ("0".."3" or any other code unit).
QString BuildFailureReport(QChar code);

// "0", 2-digit n, number, 2-digit t, time, text. nullopt when number or time has more
// than 99 UTF-16 code units, which the two-digit length fields cannot carry. Otherwise
// ParseDeviceReport of the result gives back number, time and text exactly.
std::optional<QString> BuildIncomingReport(const QString &number, const QString &time,
                                           const QString &text);
