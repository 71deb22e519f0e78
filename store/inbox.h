#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

struct IncomingMessage
{
    qint64 id = 0;
    QString from;
    // The module's own time text, never interpreted.
    QString moduleTime;
    QString text;
    qint64 receivedAtMs = 0;
};

// A push still to make: the message and how often it was tried.
struct PendingPush
{
    IncomingMessage message;
    int attempts = 0;
};

// The incoming messages and the pushes of them still to make. Every change is one
// committed transaction; a function that returns false (or nullopt) changed nothing.
class Inbox
{
public:
    explicit Inbox(QSqlDatabase database);

    // Stores the message and, when pushUntilMs is set, a push to make until then; the id.
    std::optional<qint64> add(const IncomingMessage &message, std::optional<qint64> pushUntilMs);
    std::optional<QList<IncomingMessage>> list(qint64 after, int limit) const;

    // Drops the pushes past their time; how many, or nullopt.
    std::optional<int> dropLatePushes(qint64 nowMs);
    // The push due first; false when the store did not answer.
    bool duePush(qint64 nowMs, std::optional<PendingPush> *due) const;
    std::optional<qint64> nextPushDueMs() const;
    bool pushDelivered(qint64 id);
    bool postponePush(qint64 id, qint64 nextMs);

    // Newest first, at most limit: what the gateway's page shows.
    std::optional<QList<IncomingMessage>> listNewest(int limit) const;

private:
    QSqlDatabase m_database;
};
