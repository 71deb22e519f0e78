#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Everything on standard input up to its end, or the reason it could not be had.
struct StandardInput
{
    std::optional<QByteArray> bytes;
    QString error;
};

// For the first line of main, before anything opens a file: a closed standard input would
// hand its number to the next descriptor opened, which would then be read as the text.
// Standard input is opened on /dev/null instead, and ReadStandardInput says it was closed.
// Unix only: Qt alone cannot tell.
void GuardClosedStandardInput();

// Reads standard input to its end, at most limit bytes (more is an error: no text message
// comes near it, so it is a mistake such as the wrong file).
//
// This blocks, and is meant to: it runs once at start-up, before the event loop and before
// any socket exists, and in the scripts telvor is made for standard input is a pipe or a
// file whose writer decides when it ends. Nothing is waiting on the program meanwhile.
StandardInput ReadStandardInput(qsizetype limit);

// True when standard input is a terminal, where a person has to end the text by hand.
bool StandardInputIsTerminal();
