/*
 * Turns a typed line into a command in two cuts: the first word picks the command, and for the two
 * incoming kinds the next word becomes the number, with the rest left untouched as the message. A
 * line that fits no command comes back as a value too, with the reason as its text.
 */
#include "sim/consolecommand.h"

namespace {

// The word before the first blank, and everything after that blank.
std::pair<QString, QString> SplitFirstWord(const QString &text)
{
    const qsizetype blank = text.indexOf(u' ');
    if (blank < 0) {
        return {text, QString()};
    }
    // Just one blank is dropped: "in  123 hi" leaves " 123 hi", whose first word is empty, so
    // ParseIncoming() refuses it.
    return {text.left(blank), text.mid(blank + 1)};
}

ConsoleCommand Invalid(const QString &reason)
{
    return ConsoleCommand{ConsoleCommand::Kind::Invalid, QString(), reason};
}

// in and answer-and-in: a number, then the message text.
ConsoleCommand ParseIncoming(ConsoleCommand::Kind kind, const QString &word,
                             const QString &arguments)
{
    const auto [number, text] = SplitFirstWord(arguments);
    if (number.isEmpty()) {
        return Invalid(QStringLiteral("%1 needs a number: %1 NUMBER TEXT").arg(word));
    }
    return ConsoleCommand{kind, number, text};
}

} // namespace

ConsoleCommand ParseConsoleCommand(const QString &line)
{
    // Trimming serves this test alone: " quit" with a leading blank still ends as an unknown
    // command.
    if (line.trimmed().isEmpty()) {
        return ConsoleCommand{};
    }
    const auto [word, rest] = SplitFirstWord(line);
    if (word == u"in") {
        return ParseIncoming(ConsoleCommand::Kind::In, word, rest);
    }
    if (word == u"answer-and-in") {
        return ParseIncoming(ConsoleCommand::Kind::AnswerAndIn, word, rest);
    }
    if (word == u"raw") {
        return ConsoleCommand{ConsoleCommand::Kind::Raw, QString(), rest};
    }
    if (word == u"quit" && rest.trimmed().isEmpty()) {
        return ConsoleCommand{ConsoleCommand::Kind::Quit, QString(), QString()};
    }
    // One arg() call fills both places, so a "%2" typed in line is not taken for a marker.
    return Invalid(QStringLiteral("unknown command \"%1\"; the commands are: %2")
                       .arg(line, ConsoleCommandHelp().replace(u'\n', QStringLiteral("; "))));
}

QString ConsoleCommandHelp()
{
    return QStringLiteral("in NUMBER TEXT\nanswer-and-in NUMBER TEXT\nraw TEXT\nquit");
}
