/*
 * Walks a JSON text byte by byte along the grammar and reports the first fault it meets, without
 * building any value. StrictJsonFault() makes a Scanner for one text; value() picks a method by
 * the next byte, and object() and array() come back to value() for what they hold. They share the
 * position m_at, the path m_path and the fault m_fault. A method that fails has set the fault
 * before it returns, and its callers return at once, so the first fault is the one reported.
 */
#include "gateway/api/strictjson.h"

#include <QByteArrayView>
#include <QSet>
#include <QStringList>

namespace {

// Far deeper than any body the API takes; it bounds the scanner's recursion.
constexpr int MostDepth = 64;

// RFC 8259's grammar, walked over the bytes without building a value: QJsonDocument builds
// the values afterwards from a text it then reads the one way every reader does.
class Scanner
{
public:
    explicit Scanner(const QByteArray &bytes) : m_bytes(bytes) {}

    // Good for one call on a scanner, since the position is not set back. An empty body gets as
    // far as number(), which answers "a value expected at byte 1".
    std::optional<JsonFault> fault()
    {
        skipSpace();
        if (value(0)) {
            skipSpace();
            if (m_at != m_bytes.size()) {
                syntax("more after the end of the JSON text");
            }
        }
        return m_fault;
    }

private:
    bool value(int depth);
    bool object(int depth);
    bool array(int depth);
    std::optional<QString> string();
    bool escape(QString *text);
    std::optional<char16_t> hexUnit();
    bool number();
    bool digits();
    bool literal(QByteArrayView word);

    bool atEnd() const { return m_at >= m_bytes.size(); }
    // The end reads as '\0', which begins no value and is no hex digit, so value() and hexUnit()
    // need no check of their own for the end.
    char next() const { return atEnd() ? '\0' : m_bytes[m_at]; }
    // Steps over c only when it is the next byte; otherwise the position stays, so callers can try
    // one byte after another.
    bool take(char c)
    {
        const bool here = !atEnd() && m_bytes[m_at] == c;
        m_at += here ? 1 : 0;
        return here;
    }
    void skipSpace()
    {
        while (!atEnd() && QByteArrayView(" \t\n\r").contains(m_bytes[m_at])) {
            ++m_at;
        }
    }
    QString where() const;
    bool fail(const char *code, const QString &message)
    {
        m_fault = JsonFault{QString::fromLatin1(code), message};
        return false;
    }
    bool syntax(const char *what)
    {
        // The position counts from 0 and the message from 1: a fault at the first byte is "at byte
        // 1".
        return fail("invalid-json", QStringLiteral("the body is not JSON: %1 at byte %2")
                                        .arg(QLatin1String(what))
                                        .arg(m_at + 1));
    }
    bool halfPair(char16_t unit)
    {
        return fail("invalid-text",
                    QStringLiteral("%1 holds half of a surrogate pair (\\u%2) without its other "
                                   "half, which is no text")
                        .arg(where())
                        .arg(unit, 4, 16, QLatin1Char('0')));
    }

    // A reference, not a copy: the bytes must outlive the scanner.
    const QByteArray &m_bytes;
    // Moves only over bytes already seen, so it never passes the size; the sliced(m_at) calls
    // depend on that.
    qsizetype m_at = 0;
    // The names and indexes from the top to the value being read.
    QStringList m_path;
    std::optional<JsonFault> m_fault;
};

QString Scanner::where() const
{
    if (m_path.isEmpty()) {
        return QStringLiteral("the body");
    }
    QString path;
    for (const QString &step : m_path) {
        // An index joins without a point: the steps "alerts", "[0]", "labels" become
        // "alerts[0].labels".
        path += (path.isEmpty() || step.startsWith(u'[') ? QString() : QStringLiteral(".")) + step;
    }
    return u'"' + path + u'"';
}

// The depth is the number of objects and arrays around the value. The outermost array is checked
// with depth 1, so 64 levels pass and the 65th is refused.
bool Scanner::value(int depth)
{
    switch (next()) {
    case '{':
        return object(depth + 1);
    case '[':
        return array(depth + 1);
    case '"':
        return string().has_value();
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        return number();
    }
}

bool Scanner::object(int depth)
{
    // Checked before the bracket is stepped over, so the message names the byte of the bracket
    // that goes too deep.
    if (depth > MostDepth) {
        return syntax("nested too deep");
    }
    ++m_at;
    skipSpace();
    if (take('}')) {
        return true;
    }
    QSet<QString> names;
    do {
        skipSpace();
        // Also refuses a comma before the closing brace: in {"a":1,} the loop comes round and
        // finds "}" where a name must stand.
        if (next() != '"') {
            return syntax("a name in quotes expected");
        }
        const std::optional<QString> name = string();
        if (!name) {
            return false;
        }
        // On the path before the check for duplicates, so that where() names the repeated field
        // itself.
        m_path.append(*name);
        if (names.contains(*name)) {
            return fail("duplicate-field", QStringLiteral("%1 is given twice").arg(where()));
        }
        names.insert(*name);
        skipSpace();
        if (!take(':')) {
            return syntax("\":\" expected");
        }
        skipSpace();
        if (!value(depth)) {
            return false;
        }
        // Skipped after a fault, which does no harm: the message is made by then and the scan
        // ends.
        m_path.removeLast();
        skipSpace();
    } while (take(','));
    // syntax() returns false, so this is true only when the brace was there.
    return take('}') || syntax("\",\" or \"}\" expected");
}

bool Scanner::array(int depth)
{
    if (depth > MostDepth) {
        return syntax("nested too deep");
    }
    ++m_at;
    skipSpace();
    if (take(']')) {
        return true;
    }
    qsizetype index = 0;
    // As in object(), a comma must be followed by another value: in [1,] value() meets "]" and
    // refuses it.
    do {
        skipSpace();
        m_path.append(QStringLiteral("[%1]").arg(index++));
        if (!value(depth)) {
            return false;
        }
        m_path.removeLast();
        skipSpace();
    } while (take(','));
    return take(']') || syntax("\",\" or \"]\" expected");
}

// The text of the string that starts here, its escapes read. The body is UTF-8 already, and
// the runs between escapes end only at ASCII bytes, so each run is UTF-8 too.
std::optional<QString> Scanner::string()
{
    // The caller has already seen the opening quote.
    ++m_at;
    QString text;
    qsizetype run = m_at;
    while (!atEnd()) {
        // Unsigned, because the bytes of a non-ASCII character are 0x80 and above and would be
        // negative in a signed char, and so taken for control characters below.
        const uchar c = uchar(m_bytes[m_at]);
        if (c == '"' || c == '\\') {
            // Adds the bytes since the last escape in one piece; between two escapes in a row the
            // run is empty.
            text += QString::fromUtf8(m_bytes.constData() + run, m_at - run);
            ++m_at;
            if (c == '"') {
                return text;
            }
            if (!escape(&text)) {
                return std::nullopt;
            }
            run = m_at;
        } else if (c < 0x20) {
            // Four upper-case hex digits: a raw line feed, 10, is shown as U+000A.
            fail("invalid-json",
                 QStringLiteral("%1 holds a control character (U+%2) that is not escaped")
                     .arg(where(), QString::number(c, 16).rightJustified(4, u'0').toUpper()));
            return std::nullopt;
        } else {
            ++m_at;
        }
    }
    syntax("a string that does not end");
    return std::nullopt;
}

// The escape after a backslash. A surrogate pair is two escapes in a row: half of one, or
// the halves the wrong way round, would become a character the sender never wrote.
bool Scanner::escape(QString *text)
{
    static constexpr QByteArrayView Letters = "\"\\/bfnrt";
    // Each meaning stands at the index of its letter: "n" is at 5 in Letters, and Meanings[5] is
    // the line feed.
    static constexpr QByteArrayView Meanings = "\"\\/\b\f\n\r\t";
    if (const qsizetype at = atEnd() ? -1 : Letters.indexOf(next()); at >= 0) {
        ++m_at;
        text->append(QLatin1Char(Meanings[at]));
        return true;
    }
    if (!take('u')) {
        return syntax("an escape that JSON does not have");
    }
    const std::optional<char16_t> unit = hexUnit();
    if (!unit) {
        return false;
    }
    if (QChar::isLowSurrogate(*unit)) {
        return halfPair(*unit);
    }
    if (QChar::isHighSurrogate(*unit)) {
        if (!QByteArrayView(m_bytes).sliced(m_at).startsWith("\\u")) {
            return halfPair(*unit);
        }
        m_at += 2;
        const std::optional<char16_t> low = hexUnit();
        if (!low) {
            return false;
        }
        if (!QChar::isLowSurrogate(*low)) {
            return halfPair(*unit);
        }
        // A QString holds UTF-16, so the pair goes in as its two units.
        text->append(QChar(*unit));
        text->append(QChar(*low));
        return true;
    }
    text->append(QChar(*unit));
    return true;
}

// The four hex digits after \u.
std::optional<char16_t> Scanner::hexUnit()
{
    char16_t unit = 0;
    for (int digit = 0; digit < 4; ++digit) {
        const char c = next();
        const int value = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (value < 0) {
            syntax("\\u without four hex digits");
            return std::nullopt;
        }
        unit = char16_t(unit * 16 + value);
        ++m_at;
    }
    return unit;
}

// -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
bool Scanner::number()
{
    take('-');
    // Nothing may follow a leading zero but a point or an exponent. In "01" the number ends after
    // "0", and whoever called value() refuses the "1" that is left.
    if (!take('0') && !digits()) {
        return syntax("a value expected");
    }
    if (take('.') && !digits()) {
        return syntax("a digit expected after the point");
    }
    if (take('e') || take('E')) {
        // One sign at most: a "-" is tried only when there was no "+", so "1e+-5" fails at the
        // "-".
        if (!take('+')) {
            take('-');
        }
        if (!digits()) {
            return syntax("a digit expected in the exponent");
        }
    }
    return true;
}

// One digit or more.
bool Scanner::digits()
{
    const qsizetype start = m_at;
    while (!atEnd() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9') {
        ++m_at;
    }
    return m_at > start;
}

bool Scanner::literal(QByteArrayView word)
{
    // Compares the word's own bytes only. The "x" of "truex" is left to the caller, which finds no
    // comma, bracket or end there and refuses it.
    if (!QByteArrayView(m_bytes).sliced(m_at).startsWith(word)) {
        return syntax("a value expected");
    }
    m_at += word.size();
    return true;
}

} // namespace

std::optional<JsonFault> StrictJsonFault(const QByteArray &utf8)
{
    return Scanner(utf8).fault();
}
