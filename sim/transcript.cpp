#include "sim/transcript.h"

#include "base/endpointtext.h"

QString HexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString BytesEntry(const QByteArray &bytes)
{
    // 32 bytes are dumped whole; of 33, the first 32 are shown, followed by "...] (33 bytes)".
    if (bytes.size() <= MostDumpedBytes) {
        return QStringLiteral("bytes=[") + HexBytes(bytes) + u']';
    }
    return QStringLiteral("bytes=[%1 ...] (%2 bytes)")
        .arg(HexBytes(bytes.first(MostDumpedBytes)))
        .arg(bytes.size());
}

QString ReplyEntry(const std::optional<Reply> &reply)
{
    if (!reply) {
        return QStringLiteral("no reply");
    }
    QString entry = QStringLiteral("reply=") + QuoteText(reply->report);
    if (reply->delayMs > 0) {
        entry += QStringLiteral(" after %1 ms").arg(reply->delayMs);
    }
    return entry;
}

QString DeliveryEntry(const SendRequestParse &parse, const QByteArray &bytes,
                      const std::optional<Reply> &reply)
{
    if (!parse.request) {
        // With no request there are no fields to show, so the reason and the raw bytes stand in
        // for them.
        return QStringLiteral("malformed request reason=") + QuoteText(parse.error) + u' ' +
               BytesEntry(bytes) + u' ' + ReplyEntry(reply);
    }
    QString entry = QStringLiteral("request number=") + QuoteText(parse.request->number) +
                    QStringLiteral(" text=") + QuoteText(parse.request->text) + u' ' +
                    ReplyEntry(reply);
    // The reading is still used; the remark warns that number and text may have been divided
    // elsewhere.
    if (parse.ambiguous) {
        entry += QStringLiteral(" (read with a 3-character length field; it may have been "
                                "built from a number of 100 or more code units)");
    }
    return entry;
}

QString TranscriptLine(const QDateTime &time, const Peer &peer, const QString &entry)
{
    return time.toString(Qt::ISODateWithMs) + u' ' + LinkName(peer.link) + u' ' +
           EndpointText(peer.address.toString(), peer.port) + u' ' + entry;
}

Transcript::Transcript(FILE *out, FILE *err) : m_out(out), m_err(err) {}

void Transcript::record(const Peer &peer, const QString &entry)
{
    // The time is that of writing the entry, so a delayed reply's "sent" line shows when it left.
    note(TranscriptLine(QDateTime::currentDateTime(), peer, entry));
}

void Transcript::record(const QString &entry)
{
    note(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + entry);
}

void Transcript::note(const QString &line)
{
    // Qt::endl flushes as well as ending the line; a plain '\n' could sit in the buffer.
    m_out << line << Qt::endl;
}

void Transcript::problem(const QString &message)
{
    m_err << QStringLiteral("telvor-sim: ") << message << Qt::endl;
}
