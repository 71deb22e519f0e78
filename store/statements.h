#pragma once

// Every statement of the store, in one place. They are written in standard SQL that SQLite and
// PostgreSQL both take; where the two differ, both forms stand side by side. Times are
// milliseconds since 1970 in UTC (BIGINT), so that no database's date type or time zone
// comes into it. Values are always bound, never written into the text.

namespace Sql {

// The schema version this program writes; migration step N takes a database from N - 1 to N.
inline constexpr int SchemaVersion = 1;

// SQLite only: a commit is on the disk before it returns, and readers never wait for the
// writer. PostgreSQL commits durably by itself.
inline constexpr char SqliteJournal[] = "PRAGMA journal_mode = WAL";
inline constexpr char SqliteSynchronous[] = "PRAGMA synchronous = FULL";

inline constexpr char CreateVersionTable[] =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
inline constexpr char SelectVersion[] = "SELECT version FROM schema_version";
inline constexpr char InsertVersion[] = "INSERT INTO schema_version (version) VALUES (:version)";
inline constexpr char UpdateVersion[] = "UPDATE schema_version SET version = :version";

// SQLite: an INTEGER PRIMARY KEY is the row id and numbers itself.
// PostgreSQL: "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY".
inline constexpr const char *MigrationTo1[] = {
    "CREATE TABLE messages ("
    " id INTEGER PRIMARY KEY,"
    " recipient TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " client_ref TEXT,"
    " status TEXT NOT NULL,"
    " reason TEXT,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " next_attempt_at BIGINT NOT NULL,"
    " expires_at BIGINT,"
    " sending_at BIGINT,"
    " created_at BIGINT NOT NULL,"
    " updated_at BIGINT NOT NULL)",
    "CREATE INDEX messages_by_status ON messages (status, next_attempt_at)",
    "CREATE INDEX messages_by_expiry ON messages (status, expires_at)",
    "CREATE TABLE request_keys ("
    " request_key TEXT PRIMARY KEY,"
    " answer TEXT NOT NULL,"
    " created_at BIGINT NOT NULL)",
    "CREATE INDEX request_keys_by_age ON request_keys (created_at)",
    "CREATE TABLE inbox ("
    " id INTEGER PRIMARY KEY,"
    " sender TEXT NOT NULL,"
    " module_time TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " received_at BIGINT NOT NULL)",
    "CREATE TABLE pushes ("
    " inbox_id BIGINT PRIMARY KEY REFERENCES inbox (id),"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " next_attempt_at BIGINT NOT NULL,"
    " give_up_at BIGINT NOT NULL)",
    "CREATE INDEX pushes_by_time ON pushes (next_attempt_at)",
};

// The outbox.
inline constexpr char InsertMessage[] =
    "INSERT INTO messages (recipient, body, client_ref, status, attempts, next_attempt_at,"
    " expires_at, created_at, updated_at)"
    " VALUES (:recipient, :body, :client_ref, 'queued', 0, :now, :expires_at, :now2, :now3)"
    " RETURNING id";
inline constexpr char CountWaiting[] =
    "SELECT COUNT(*) FROM messages WHERE status IN ('queued', 'sending')";
inline constexpr char SelectMessage[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at"
    " FROM messages WHERE id = :id";
inline constexpr char SelectMessagesAfter[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at"
    " FROM messages WHERE id > :after AND (:any_status = 1 OR status = :status)"
    " ORDER BY id LIMIT :limit";
inline constexpr char CountWaitingByStatus[] =
    "SELECT status, COUNT(*) FROM messages WHERE status IN ('queued', 'sending') GROUP BY status";

// A row is claimed by the one statement that moves it to sending, so that two senders can
// never both win it. PostgreSQL adds "FOR UPDATE SKIP LOCKED" to the inner SELECT.
inline constexpr char ClaimNextMessage[] =
    "UPDATE messages SET status = 'sending', attempts = attempts + 1, sending_at = :now,"
    " updated_at = :now2"
    " WHERE id = (SELECT id FROM messages WHERE status = 'queued' AND next_attempt_at <= :now3"
    " AND (expires_at IS NULL OR expires_at > :now4)"
    " ORDER BY next_attempt_at, id LIMIT 1)"
    " RETURNING id, recipient, body, attempts";
// The request never left: the attempt does not count.
inline constexpr char ReleaseMessage[] =
    "UPDATE messages SET status = 'queued', attempts = attempts - 1, updated_at = :now"
    " WHERE id = :id AND status = 'sending'";
inline constexpr char RetryMessage[] =
    "UPDATE messages SET status = 'queued', reason = :reason, next_attempt_at = :next,"
    " updated_at = :now WHERE id = :id AND status = 'sending'";
inline constexpr char FinishMessage[] =
    "UPDATE messages SET status = :status, reason = :reason, updated_at = :now"
    " WHERE id = :id AND status = 'sending'";
inline constexpr char ExpireMessages[] =
    "UPDATE messages SET status = 'expired', updated_at = :now"
    " WHERE status = 'queued' AND expires_at IS NOT NULL AND expires_at <= :now2";
// What was in flight when the program last ended may have been sent: it is never sent again.
inline constexpr char MarkInFlightUnknown[] =
    "UPDATE messages SET status = 'unknown', reason = NULL, updated_at = :now"
    " WHERE status = 'sending'";
// One minimum a statement, so that each is read from the end of its index.
inline constexpr char NextMessageDue[] =
    "SELECT MIN(next_attempt_at) FROM messages WHERE status = 'queued'";
inline constexpr char NextMessageExpiry[] =
    "SELECT MIN(expires_at) FROM messages WHERE status = 'queued'";

// Answers kept for repeated requests (Idempotency-Key, a notification posted again).
inline constexpr char SelectRequestKey[] =
    "SELECT answer FROM request_keys WHERE request_key = :key";
inline constexpr char DeleteOldRequestKeys[] =
    "DELETE FROM request_keys WHERE created_at <= :since";
inline constexpr char DeleteStaleRequestKey[] =
    "DELETE FROM request_keys WHERE request_key = :key AND created_at <= :since";
inline constexpr char InsertRequestKey[] =
    "INSERT INTO request_keys (request_key, answer, created_at) VALUES (:key, :answer, :now)";

// The inbox and the pushes still to make.
inline constexpr char InsertIncoming[] =
    "INSERT INTO inbox (sender, module_time, body, received_at)"
    " VALUES (:sender, :module_time, :body, :now)"
    " RETURNING id";
inline constexpr char SelectIncomingAfter[] =
    "SELECT id, sender, module_time, body, received_at FROM inbox WHERE id > :after"
    " ORDER BY id LIMIT :limit";
inline constexpr char InsertPush[] =
    "INSERT INTO pushes (inbox_id, attempts, next_attempt_at, give_up_at)"
    " VALUES (:id, 0, :now, :give_up_at)";
inline constexpr char SelectDuePush[] =
    "SELECT inbox.id, sender, module_time, body, received_at, attempts"
    " FROM pushes JOIN inbox ON inbox.id = pushes.inbox_id"
    " WHERE next_attempt_at <= :now ORDER BY next_attempt_at, inbox.id LIMIT 1";
inline constexpr char NextPushDue[] = "SELECT MIN(next_attempt_at) FROM pushes";
inline constexpr char DeletePush[] = "DELETE FROM pushes WHERE inbox_id = :id";
inline constexpr char PostponePush[] =
    "UPDATE pushes SET attempts = attempts + 1, next_attempt_at = :next WHERE inbox_id = :id";
inline constexpr char DeleteLatePushes[] = "DELETE FROM pushes WHERE give_up_at <= :now";

// Reads the file itself, so that a database gone bad does not pass.
inline constexpr char Probe[] = "SELECT version FROM schema_version";
// SQLite only: readers never wait in WAL mode, so a store whose write lock another program
// holds would still read; taking the lock (and giving it back unused, writing nothing)
// shows whether a message could be taken now. PostgreSQL has no such lock: Probe does.
inline constexpr char ProbeWriteLock[] = "BEGIN IMMEDIATE";
inline constexpr char ProbeWriteLockDone[] = "ROLLBACK";

// What the gateway's page shows: the newest rows first, and every status counted.
inline constexpr char SelectNewestMessages[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at"
    " FROM messages WHERE :any_status = 1 OR status = :status ORDER BY id DESC LIMIT :limit";
inline constexpr char CountMessagesByStatus[] =
    "SELECT status, COUNT(*) FROM messages GROUP BY status";
inline constexpr char SelectNewestIncoming[] =
    "SELECT id, sender, module_time, body, received_at FROM inbox ORDER BY id DESC LIMIT :limit";

} // namespace Sql
