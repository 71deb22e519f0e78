#pragma once

#include <QString>

// One line typed on standard input, for playing the module by hand:
//   in NUMBER TEXT              an incoming message from NUMBER, stamped with the current time
//   answer-and-in NUMBER TEXT   the same message, written together with the next answer to a
//                               request, as a module may write the two at once
//   raw TEXT                    TEXT as it stands, as a report (it may be anything, even empty)
//   quit                        end the simulator
struct ConsoleCommand
{
    enum class Kind { Nothing, In, AnswerAndIn, Raw, Quit, Invalid };

    Kind kind = Kind::Nothing;
    QString number;
    // The report text for raw, the message text for in and answer-and-in, the reason for
    // Invalid.
    QString text;
};

// The words are split at single blanks, so that the text keeps its own blanks. A blank
// line is Nothing.
ConsoleCommand ParseConsoleCommand(const QString &line);

// The commands, one a line, for the help text and for a mistyped command.
QString ConsoleCommandHelp();
