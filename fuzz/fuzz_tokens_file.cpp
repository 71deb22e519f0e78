// Any bytes, as the tokens file: refused with one of its known problems, naming a line of the
// file, or read as names and tokens that, written again one "NAME TOKEN" a line, read the same.

#include "fuzz/fuzzcheck.h"
#include "gateway/api/tokens.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

void CheckProblem(const TokensFileProblem &problem, int lineCount)
{
    using Kind = TokensFileProblem::Kind;
    switch (problem.kind) {
    case Kind::NoToken:
        Require(problem.line == 0, "a file of no token blames a line");
        break;
    case Kind::DuplicateName:
    case Kind::DuplicateToken:
        Require(problem.earlierLine >= 1 && problem.earlierLine < problem.line,
                "a duplicate does not name an earlier line");
        // Duplicates need the range check too. Together the two checks also keep earlierLine
        // between 1 and lineCount - 1.
        [[fallthrough]];
    case Kind::BadName:
    case Kind::TooManyFields:
        Require(problem.line >= 1 && problem.line <= lineCount,
                "a problem names a line the file does not have");
        break;
    default:
        Require(false, "a problem of no known kind");
    }
    const QString text = problem.text();
    Require(!text.isEmpty() && !text.contains(u'\n'), "a problem is not one line");
    // Builds a second problem from the kind and the two line numbers alone. Equal texts show that
    // the message carries nothing else, such as a name or token from the file.
    Require(text == TokensFileProblem{problem.kind, problem.line, problem.earlierLine}.text(),
            "a problem's text depends on more than its kind and lines");
}

void CheckTokens(const QList<NamedToken> &tokens)
{
    // Static, so the pattern is built once and reused for the many inputs of a fuzzing run.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    Require(!tokens.isEmpty(), "a file was taken with no token");
    QSet<QString> names;
    QSet<QByteArray> secrets;
    QByteArray written;
    for (const NamedToken &token : tokens) {
        Require(name.match(token.name).hasMatch(), "a name outside the rule was taken");
        // simplified() trims the ends and turns each inner run of whitespace into one space, so a
        // tab inside a token already makes the two differ. A single inner space survives it, as in
        // "a b", and needs the separate test.
        Require(!token.token.isEmpty() && token.token == token.token.simplified() &&
                    !token.token.contains(' '),
                "a token is empty or holds a blank");
        names.insert(token.name);
        secrets.insert(token.token);
        // toLatin1() loses nothing here, because the name was just required to match an ASCII
        // pattern.
        written += token.name.toLatin1() + ' ' + token.token + '\n';
    }
    // A set keeps one copy of equal entries, so a size below the list's reveals a duplicate.
    Require(names.size() == tokens.size(), "two tokens were taken under one name");
    Require(secrets.size() == tokens.size(), "one token was taken twice");
    const auto again = ParseTokensFile(written);
    const auto *reread = std::get_if<QList<NamedToken>>(&again);
    Require(reread != nullptr, "the names and tokens taken, written again, are refused");
    Require(reread->size() == tokens.size(), "written again, a different number of tokens");
    // Compared by position: the second reading has to keep the order of the first. The sizes were
    // matched above, so the index is valid in both lists.
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        Require((*reread)[i].name == tokens[i].name && (*reread)[i].token == tokens[i].token,
                "written again, a name or token reads differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = ParseTokensFile(bytes);
    if (const auto *problem = std::get_if<TokensFileProblem>(&parsed)) {
        // One more than the newlines, so that a last line without one counts: "a b\nc d" holds one
        // newline and gives 2.
        CheckProblem(*problem, int(bytes.count('\n')) + 1);
        return 0;
    }
    CheckTokens(std::get<QList<NamedToken>>(parsed));
    return 0;
}
