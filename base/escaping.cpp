#include "base/escaping.h"

namespace {

// The one way both rules write a control character out.
QString EscapedControl(char16_t c)
{
    switch (c) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
    }
}

// C0, DEL and C1: the characters a terminal takes as commands.
bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The transcript's rule escapes C0 and DEL alone, the way the simulator has always written
// them; quotes and backslashes are escaped because they delimit its texts.
QString QuotedChar(char16_t c)
{
    if (c == u'\\' || c == u'"') {
        return QString(u'\\') + QChar(c);
    }
    if (c < 0x20 || c == 0x7F) {
        return EscapedControl(c);
    }
    return QString(QChar(c));
}

// Surrogates lie in D800..DFFF, so four hex digits always suffice.
QString EscapedSurrogate(char16_t c)
{
    return QStringLiteral("\\u") + QString::number(c, 16).toUpper();
}

} // namespace

QString VisibleText(const QString &text)
{
    QString visible;
    visible.reserve(text.size());
    for (const QChar c : text) {
        if (IsControl(c.unicode())) {
            visible += EscapedControl(c.unicode());
        } else {
            visible += c;
        }
    }
    return visible;
}

QString QuoteText(const QString &text)
{
    QString quoted(u'"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            quoted += c;
            quoted += text[++i];
        } else if (c.isSurrogate()) {
            quoted += EscapedSurrogate(c.unicode());
        } else {
            quoted += QuotedChar(c.unicode());
        }
    }
    return quoted + u'"';
}
