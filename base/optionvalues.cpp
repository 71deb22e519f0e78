#include "base/optionvalues.h"

#include "base/porttext.h"

bool ReadPortOption(const QCommandLineParser &parser, const QString &name, quint16 lowest,
                    quint16 *value, QString *error)
{
    if (!parser.isSet(name)) {
        return true;
    }
    const std::optional<qint32> port = ConvertPortText(parser.value(name));
    // The range is tested on the 32-bit number, before the cast to quint16 would wrap 65536 to 0.
    if (!port || *port < lowest || *port > 65535) {
        *error = QStringLiteral("invalid --%1 \"%2\": a port is a whole number from %3 to 65535")
                     .arg(name, parser.value(name))
                     .arg(lowest);
        return false;
    }
    *value = quint16(*port);
    return true;
}

bool ReadWholeNumberOption(const QCommandLineParser &parser, const QString &name, int least,
                           int most, int *value, QString *error)
{
    if (!parser.isSet(name)) {
        return true;
    }
    qint64 number = 0;
    if (!ReadWholeNumberText(name, parser.value(name), least, most, &number, error)) {
        return false;
    }
    *value = int(number);
    return true;
}

bool ReadWholeNumberText(const QString &name, const QString &text, qint64 least, qint64 most,
                         qint64 *value, QString *error)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number < least || number > most) {
        *error = QStringLiteral("invalid --%1 \"%2\": give a whole number from %3 to %4")
                     .arg(name, text)
                     .arg(least)
                     .arg(most);
        return false;
    }
    *value = number;
    return true;
}

bool ReadSecondsOption(const QCommandLineParser &parser, const QString &name, double most,
                       std::chrono::milliseconds *value, QString *error)
{
    return !parser.isSet(name) || ReadSecondsText(name, parser.value(name), most, value, error);
}

// Rounds to whole milliseconds but never down to 0: 0.0004 s is 0.4 ms, rounds to 0 and is raised
// to 1.
bool ReadSecondsText(const QString &name, const QString &text, double most,
                     std::chrono::milliseconds *value, QString *error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > most) {
        *error = QStringLiteral("invalid --%1 \"%2\": give seconds above 0, up to %3")
                     .arg(name, text)
                     .arg(most);
        return false;
    }
    *value = std::chrono::milliseconds(qMax(qint64(1), qRound64(seconds * 1000)));
    return true;
}

QString SecondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000);
}

QString WithoutFullStop(QString text)
{
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}
