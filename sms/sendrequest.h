#pragma once

#include <QString>

#include <optional>

// The send request: length field, number, text, joined with nothing.
// The length field is "0" followed by the number's length in UTF-16 code units, written
// in decimal with at least two digits ("000", "005", "010", "099", "0100", "032768").

struct SendRequest
{
    QString number;
    QString text;
};

bool operator==(const SendRequest &a, const SendRequest &b);

// The request for number and text, unchanged and untrimmed. The length is the true
// length of the number whatever its size: no 16-bit overflow.
QString BuildSendRequest(const QString &number, const QString &text);

// The result of ParseSendRequest: either request is set and error is empty, or request
// is empty and error says in a sentence why the text is not a send request.
struct SendRequestParse
{
    std::optional<SendRequest> request;
    QString error;
    // Set when the request also reads as a length field of 100 or more code units whose
    // number fits in the request, i.e. it may have been built from a longer number.
    bool ambiguous = false;
};

// The inverse of BuildSendRequest, for the module simulator.
//
// Rule: the length field is always read as exactly three characters, "0" and two ASCII
// digits d1 d2; n = 10 * d1 + d2 and the number is the next n code units, the text all the
// rest. A longer field (n >= 100) is never read.
//
// Why: every request built from a number of 100+ code units is also, character for
// character, the request built from a number of 10..99 code units (its first two length
// digits; the rest of the digits then start the number). A parser that round-trips every
// number of at most 99 code units must therefore take the three-character reading.
//
// Guaranteed: ParseSendRequest(BuildSendRequest(number, text)).request == {number, text}
// for every text and every number of 0 to 99 UTF-16 code units. For numbers of 100+ code
// units the parse never gives back the original split (ambiguous is then set). For every
// request that parses, BuildSendRequest(number, text) of the result == the request.
SendRequestParse ParseSendRequest(const QString &request);
