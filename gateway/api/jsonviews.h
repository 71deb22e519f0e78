#pragma once

#include "gateway/api/gatewaymetrics.h"
#include "store/inbox.h"
#include "store/outbox.h"
#include "store/statusevents.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// How the store's rows look in JSON, the same in every answer and push.

// ISO 8601 in UTC with milliseconds: "2026-12-24T15:17:11.123Z".
QString IsoTime(qint64 msSinceEpoch);

// id, to, text, status, reason (only when failed), attempts, created_at, updated_at,
// client_ref (null when none), module (the one that took it last; null while none did),
// client, urgent, and waiting_for and waiting_until: why a queued message waits and when it
// may go (both null when it does not wait).
QJsonObject MessageJson(const StoredMessage &message,
                        const std::optional<MessageWait> &wait = std::nullopt);

// A status callback: type ("message." and the status), then the message as it was at the
// change: id, to, status, reason (null when none), attempts, created_at, updated_at (the
// change), client_ref, client and module (null when none). The text stays out: the caller has
// it, and a receiver's logs need not.
QJsonObject StatusEventJson(const StatusEvent &event);

// id, from, time (the module's own text), text, received_at.
QJsonObject IncomingJson(const IncomingMessage &message);

// A module as /healthz lists it: name, link ("up" or "down"), since (when the link last
// changed), and suspect ("not-a-module") while the peer at its address sends bytes that are
// not a report.
QJsonObject ModuleJson(const ModuleState &module);

// {"messages": [...]}, compact.
QByteArray MessagesBody(const QJsonArray &messages);
