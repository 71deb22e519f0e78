/*
 * Turns one typed line into a ConsoleCommand by cutting it at the first blank: the word before it
 * picks the kind, and the rest is kept whole as text or, for in, cut once more. A line that fits
 * no command becomes Invalid, with the reason in text.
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
    return {text.left(blank), text.mid(blank + 1)};
}

ConsoleCommand Invalid(const QString &reason)
{
    return ConsoleCommand{ConsoleCommand::Kind::Invalid, QString(), reason};
}

ConsoleCommand ParseIn(const QString &arguments)
{
    const auto [number, text] = SplitFirstWord(arguments);
    // A doubled blank ends here too: "in  5 hi" leaves " 5 hi", whose first word is empty.
    if (number.isEmpty()) {
        return Invalid(QStringLiteral("in needs a number: in NUMBER TEXT"));
    }
    return ConsoleCommand{ConsoleCommand::Kind::In, number, text};
}

} // namespace

ConsoleCommand ParseConsoleCommand(const QString &line)
{
    if (line.trimmed().isEmpty()) {
        return ConsoleCommand{};
    }
    const auto [word, rest] = SplitFirstWord(line);
    if (word == u"in") {
        return ParseIn(rest);
    }
    if (word == u"raw") {
        return ConsoleCommand{ConsoleCommand::Kind::Raw, QString(), rest};
    }
    // Trailing blanks are accepted, but "quit now" falls through to the unknown command.
    if (word == u"quit" && rest.trimmed().isEmpty()) {
        return ConsoleCommand{ConsoleCommand::Kind::Quit, QString(), QString()};
    }
    return Invalid(QStringLiteral("unknown command \"%1\"; the commands are: %2")
                       .arg(line, ConsoleCommandHelp().replace(u'\n', QStringLiteral("; "))));
}

QString ConsoleCommandHelp()
{
    return QStringLiteral("in NUMBER TEXT\nraw TEXT\nquit");
}
