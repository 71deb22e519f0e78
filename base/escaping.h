#pragma once

#include <QString>

// The two ways a text from the network is written on a terminal, side by side so that they
// are changed together. Both keep every entry on its one line and let nothing drive the
// terminal; they differ in what their readers need.

// For telvor's report and result lines, which people and scripts read as plain text: its
// control characters written out (CR as \r, LF as \n, tab as \t, any other C0, DEL or C1
// as \xHH). Everything else, backslashes and quotes included, is left as it is, so that a
// message without control characters reads exactly as sent.
QString VisibleText(const QString &text);

// For the simulator's transcript, whose entries hold several texts, each between double
// quotes: text in double quotes, with \\, \", \r, \n, \t, \xHH for other C0 characters and
// DEL, and \uXXXX for unpaired surrogates, so that where each text ends is never in doubt.
QString QuoteText(const QString &text);
