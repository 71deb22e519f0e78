#pragma once

#include "base/escaping.h"
#include "sim/peer.h"
#include "sim/replypolicy.h"
#include "sms/sendrequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QTextStream>

#include <cstdio>
#include <optional>

// "30 00 31 00".
QString HexBytes(const QByteArray &bytes);

// A malformed request is dumped only this far: its first bytes show what was sent, and a
// stream of megabytes must not become a transcript line of megabytes.
constexpr qsizetype MostDumpedBytes = 32;

// bytes=[31 00], or for a longer request bytes=[its first MostDumpedBytes ...] (N bytes).
QString BytesEntry(const QByteArray &bytes);

// reply="1", reply="1" after 500 ms, or no reply.
QString ReplyEntry(const std::optional<Reply> &reply);

// What the module made of one delivery and how it answered:
// request number="12345" text="你好" reply="1", or
// malformed request reason="..." bytes=[31 00] reply="21" (BytesEntry).
QString DeliveryEntry(const SendRequestParse &parse, const QByteArray &bytes,
                      const std::optional<Reply> &reply);

// "2024-05-01T10:20:30.123 TCP 127.0.0.1:50000 " followed by the entry.
QString TranscriptLine(const QDateTime &time, const Peer &peer, const QString &entry);

// The simulator's output: the transcript on standard output, problems on standard error.
// Both are flushed at once so that a person or a test reading a pipe sees every line as it
// happens.
class Transcript
{
public:
    Transcript(FILE *out = stdout, FILE *err = stderr);

    void record(const Peer &peer, const QString &entry);
    // An entry that concerns no one peer: the time and the entry.
    void record(const QString &entry);
    void note(const QString &line);
    void problem(const QString &message);

private:
    QTextStream m_out;
    QTextStream m_err;
};
