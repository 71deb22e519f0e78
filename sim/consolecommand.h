#pragma once

#include <QString>

// One line typed on standard input, for playing the module by hand:
//   in NUMBER TEXT   an incoming message from NUMBER, stamped with the current time
//   raw TEXT         TEXT as it stands, as a report (it may be anything, even empty)
//   quit             end the simulator
struct ConsoleCommand
{
    enum class Kind { Nothing, In, Raw, Quit, Invalid };

    Kind kind = Kind::Nothing;
    QString number;
    // The report text for raw, the message text for in, the reason for Invalid.
    QString text;
};

// The words are split at single blanks, so that the text keeps its own blanks. A blank
// line is Nothing.
ConsoleCommand ParseConsoleCommand(const QString &line);

// The commands, one a line, for the help text and for a mistyped command.
QString ConsoleCommandHelp();
