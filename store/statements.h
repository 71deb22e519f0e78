#pragma once

// Every statement of the store, in one place. They are written in standard SQL that SQLite and
// PostgreSQL both take; where the two differ, both forms stand side by side as a Differing.
// Times are milliseconds since 1970 in UTC (BIGINT), so that no database's date type or time
// zone comes into it. Values are always bound, never written into the text, and no statement
// does arithmetic on two bound values (PostgreSQL could not tell their types).

namespace Sql {

enum class Dialect { Sqlite, Postgresql };

// A statement written differently for each database; null where that database needs none.
struct Differing
{
    const char *sqlite;
    const char *postgresql;
};

// A statement both take as it is, in a list of Differing ones.
constexpr Differing Both(const char *statement)
{
    return {statement, statement};
}

constexpr const char *TextFor(Dialect dialect, const Differing &statement)
{
    return dialect == Dialect::Sqlite ? statement.sqlite : statement.postgresql;
}

// The schema version this program writes; migration step N takes a database from N - 1 to N.
inline constexpr int SchemaVersion = 11;

// SQLite only, once it is migrated: a commit is on the disk before it returns, and readers
// never wait for the writer. PostgreSQL commits durably by itself. SQLite's temporary tables,
// sorts and statement journals stay in memory: in files, the claim of each message made,
// wrote and removed one in the system's temporary folder.
inline constexpr const char *SqliteSession[] = {
    "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA temp_store = MEMORY"};

// Taken first in the migration's transaction so that two programs starting at once on one
// PostgreSQL migrate one after the other; SQLite's write lock on the file does the same.
inline constexpr Differing LockMigration = {nullptr, "SELECT pg_advisory_xact_lock(7389001)"};

inline constexpr char CreateVersionTable[] =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
inline constexpr char SelectVersion[] = "SELECT version FROM schema_version";
inline constexpr char InsertVersion[] = "INSERT INTO schema_version (version) VALUES (:version)";
inline constexpr char UpdateVersion[] = "UPDATE schema_version SET version = :version";

// The parts that the two forms of a statement share, spelled once; undefined at the end.
// SQLite: an INTEGER PRIMARY KEY is the row id and numbers itself; PostgreSQL numbers an
// identity column.
#define TELVOR_CREATE_MESSAGES(id)                                                                 \
    "CREATE TABLE messages (id " id ","                                                            \
    " recipient TEXT NOT NULL,"                                                                    \
    " body TEXT NOT NULL,"                                                                         \
    " client_ref TEXT,"                                                                            \
    " status TEXT NOT NULL,"                                                                       \
    " reason TEXT,"                                                                                \
    " attempts INTEGER NOT NULL DEFAULT 0,"                                                        \
    " next_attempt_at BIGINT NOT NULL,"                                                            \
    " expires_at BIGINT,"                                                                          \
    " sending_at BIGINT,"                                                                          \
    " created_at BIGINT NOT NULL,"                                                                 \
    " updated_at BIGINT NOT NULL)"
#define TELVOR_CREATE_INBOX(id)                                                                    \
    "CREATE TABLE inbox (id " id ","                                                               \
    " sender TEXT NOT NULL,"                                                                       \
    " module_time TEXT NOT NULL,"                                                                  \
    " body TEXT NOT NULL,"                                                                         \
    " received_at BIGINT NOT NULL)"
#define TELVOR_SQLITE_ID "INTEGER PRIMARY KEY"
#define TELVOR_POSTGRESQL_ID "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"

inline constexpr Differing MigrationTo1[] = {
    {TELVOR_CREATE_MESSAGES(TELVOR_SQLITE_ID), TELVOR_CREATE_MESSAGES(TELVOR_POSTGRESQL_ID)},
    Both("CREATE INDEX messages_by_status ON messages (status, next_attempt_at)"),
    Both("CREATE INDEX messages_by_expiry ON messages (status, expires_at)"),
    Both("CREATE TABLE request_keys ("
         " request_key TEXT PRIMARY KEY,"
         " answer TEXT NOT NULL,"
         " created_at BIGINT NOT NULL)"),
    Both("CREATE INDEX request_keys_by_age ON request_keys (created_at)"),
    {TELVOR_CREATE_INBOX(TELVOR_SQLITE_ID), TELVOR_CREATE_INBOX(TELVOR_POSTGRESQL_ID)},
    Both("CREATE TABLE pushes ("
         " inbox_id BIGINT PRIMARY KEY REFERENCES inbox (id),"
         " attempts INTEGER NOT NULL DEFAULT 0,"
         " next_attempt_at BIGINT NOT NULL,"
         " give_up_at BIGINT NOT NULL)"),
    Both("CREATE INDEX pushes_by_time ON pushes (next_attempt_at)"),
};

// Claims by gateway and module, each with a lease: via names the module a message must go
// through; going_out_at is set, committed, right before the request goes out, so that a lease
// that runs out tells a request that never left (queued again) from one that may have been
// sent (unknown). A request in flight when a program of schema 1 ended had gone out.
inline constexpr Differing MigrationTo2[] = {
    Both("ALTER TABLE messages ADD COLUMN via TEXT"),
    Both("ALTER TABLE messages ADD COLUMN gateway TEXT"),
    Both("ALTER TABLE messages ADD COLUMN module TEXT"),
    Both("ALTER TABLE messages ADD COLUMN lease_until BIGINT"),
    Both("ALTER TABLE messages ADD COLUMN going_out_at BIGINT"),
    Both("UPDATE messages SET going_out_at = sending_at WHERE status = 'sending'"),
    Both("CREATE INDEX messages_by_lease ON messages (status, lease_until)"),
    Both("ALTER TABLE pushes ADD COLUMN gateway TEXT"),
    Both("ALTER TABLE pushes ADD COLUMN lease_until BIGINT"),
};

// PostgreSQL only: the modules each gateway sharing the database runs, and when it last said
// so, so that any gateway takes a message "via" a module of another. SQLite has one gateway,
// whose own modules are all there are.
inline constexpr Differing MigrationTo3[] = {
    {nullptr, "CREATE TABLE modules ("
              " name TEXT NOT NULL,"
              " gateway TEXT NOT NULL,"
              " seen_at BIGINT NOT NULL,"
              " PRIMARY KEY (name, gateway))"},
};

// PostgreSQL only: which run of a gateway holds its name, and until when its heartbeat keeps
// it, so that two gateways of one name never share the outbox. SQLite has one gateway, which
// locks the file beside the database.
inline constexpr Differing MigrationTo4[] = {
    {nullptr, "CREATE TABLE gateways ("
              " name TEXT PRIMARY KEY,"
              " run_key TEXT NOT NULL,"
              " holder TEXT NOT NULL,"
              " heartbeat_until BIGINT NOT NULL)"},
};

// The name of the token a message was posted with, so that a caller's messages can be told
// apart and listed by their client.
inline constexpr Differing MigrationTo5[] = {
    Both("ALTER TABLE messages ADD COLUMN client TEXT"),
    Both("CREATE INDEX messages_by_client ON messages (client, id)"),
};

// The request a kept answer was given for, so that its key coming with another request is
// told apart from a retry: a SHA-256 in hex, or NULL where any request with the key is a
// retry (a notification posted again; every row written before this step).
inline constexpr Differing MigrationTo6[] = {
    Both("ALTER TABLE request_keys ADD COLUMN fingerprint TEXT"),
};

// A list of messages filtered by a column is read from that column's index in the order of
// the ids (see ListMessages). A claim takes the first due in the order of its index of the due
// times, the id deciding between equal times: a SQLite index ends with the row id by itself;
// on PostgreSQL, whose index did not have it, every queued row was sorted for each claim.
inline constexpr Differing MigrationTo7[] = {
    Both("CREATE INDEX messages_by_status_and_id ON messages (status, id)"),
    {nullptr, "DROP INDEX messages_by_status"},
    {nullptr, "CREATE INDEX messages_by_status ON messages (status, next_attempt_at, id)"},
};

// The time a caller asked a message to wait for (NULL: none; next_attempt_at starts there), and
// the messages to one number listed by id without reading the others.
inline constexpr Differing MigrationTo8[] = {
    Both("ALTER TABLE messages ADD COLUMN send_at BIGINT"),
    Both("CREATE INDEX messages_by_recipient ON messages (recipient, id)"),
};

// The status callbacks still to post: the message as it was when its status became final (or
// unknown), written by a trigger in the transaction of the change itself, so that every way a
// status changes makes its event and a change rolled back makes none. The trigger writes only
// while status_callbacks says a gateway posts them, so that without --status-url no rows
// gather. Each event is posted for a day from its change (86400000 ms, as long as a push is),
// claimed like a push.
#define TELVOR_CREATE_STATUS_EVENTS(id)                                                            \
    "CREATE TABLE status_events (id " id ","                                                       \
    " message_id BIGINT NOT NULL,"                                                                 \
    " status TEXT NOT NULL,"                                                                       \
    " reason TEXT,"                                                                                \
    " recipient TEXT NOT NULL,"                                                                    \
    " client_ref TEXT,"                                                                            \
    " client TEXT,"                                                                                \
    " module TEXT,"                                                                                \
    " message_attempts INTEGER NOT NULL,"                                                          \
    " message_created_at BIGINT NOT NULL,"                                                         \
    " changed_at BIGINT NOT NULL,"                                                                 \
    " attempts INTEGER NOT NULL DEFAULT 0,"                                                        \
    " next_attempt_at BIGINT NOT NULL,"                                                            \
    " give_up_at BIGINT NOT NULL,"                                                                 \
    " gateway TEXT,"                                                                               \
    " lease_until BIGINT)"
#define TELVOR_STATUS_CHANNEL "telvor_status"
#define TELVOR_FINAL_STATUS "NEW.status IN ('sent', 'failed', 'expired', 'unknown', 'cancelled')"
#define TELVOR_INSERT_STATUS_EVENT                                                                 \
    "INSERT INTO status_events (message_id, status, reason, recipient, client_ref, client,"        \
    " module, message_attempts, message_created_at, changed_at, next_attempt_at, give_up_at)"      \
    " VALUES (NEW.id, NEW.status, NEW.reason, NEW.recipient, NEW.client_ref, NEW.client,"          \
    " NEW.module, NEW.attempts, NEW.created_at, NEW.updated_at, NEW.updated_at,"                   \
    " NEW.updated_at + 86400000);"
inline constexpr Differing MigrationTo9[] = {
    {TELVOR_CREATE_STATUS_EVENTS(TELVOR_SQLITE_ID),
     TELVOR_CREATE_STATUS_EVENTS(TELVOR_POSTGRESQL_ID)},
    Both("CREATE INDEX status_events_by_message ON status_events (message_id, id)"),
    Both("CREATE INDEX status_events_by_time ON status_events (next_attempt_at)"),
    Both("CREATE TABLE status_callbacks (enabled INTEGER NOT NULL)"),
    Both("INSERT INTO status_callbacks (enabled) VALUES (0)"),
    // A PostgreSQL trigger's WHEN takes no subquery: the function looks at the flag, and tells
    // the other gateways of the event at the commit.
    {nullptr,
     "CREATE OR REPLACE FUNCTION telvor_status_event() RETURNS trigger LANGUAGE plpgsql AS $$"
     " BEGIN IF EXISTS (SELECT 1 FROM status_callbacks WHERE enabled = 1) "
     "THEN " TELVOR_INSERT_STATUS_EVENT " PERFORM pg_notify('" TELVOR_STATUS_CHANNEL "', '');"
     " END IF; RETURN NULL; END $$"},
    {"CREATE TRIGGER status_event AFTER UPDATE OF status ON messages FOR EACH ROW"
     " WHEN " TELVOR_FINAL_STATUS " AND NEW.status <> OLD.status"
     " AND EXISTS (SELECT 1 FROM status_callbacks WHERE enabled = 1)"
     " BEGIN " TELVOR_INSERT_STATUS_EVENT " END",
     "CREATE TRIGGER status_event AFTER UPDATE OF status ON messages FOR EACH ROW"
     " WHEN (" TELVOR_FINAL_STATUS " AND NEW.status <> OLD.status)"
     " EXECUTE FUNCTION telvor_status_event()"},
};

// A message that passes the send windows (never a limit), and the requests each module was
// handed, newest first, which its limits count.
inline constexpr Differing MigrationTo10[] = {
    Both("ALTER TABLE messages ADD COLUMN urgent INTEGER NOT NULL DEFAULT 0"),
    Both("CREATE INDEX messages_by_module_going_out ON messages (module, going_out_at)"),
};

// The indexes that a claim, an expiry, a lease and a limit look at hold only the rows each
// looks for, so that a message's change between two other statuses (sending to sent) writes
// none of them: a claim and a finish, the two changes each message costs, then write about
// half the pages of the database they did. Those of one status still start with it, so that
// SQLite, which keeps no statistics here, prefers them to the index of the statuses and ids.
inline constexpr Differing MigrationTo11[] = {
    Both("DROP INDEX messages_by_status"),
    Both("DROP INDEX messages_by_expiry"),
    Both("DROP INDEX messages_by_lease"),
    {"CREATE INDEX messages_queued_by_due ON messages (status, next_attempt_at)"
     " WHERE status = 'queued'",
     "CREATE INDEX messages_queued_by_due ON messages (status, next_attempt_at, id)"
     " WHERE status = 'queued'"},
    Both("CREATE INDEX messages_queued_by_expiry ON messages (status, expires_at)"
         " WHERE status = 'queued' AND expires_at IS NOT NULL"),
    Both("CREATE INDEX messages_sending_by_lease ON messages (status, lease_until)"
         " WHERE status = 'sending'"),
    // A limit counts requests handed out: a message that never went out has no place there.
    Both("DROP INDEX messages_by_module_going_out"),
    Both("CREATE INDEX messages_by_module_going_out ON messages (module, going_out_at)"
         " WHERE going_out_at IS NOT NULL"),
    // Five statuses in an IN list make SQLite build a temporary table at each change.
    {"DROP TRIGGER status_event", nullptr},
    {"CREATE TRIGGER status_event AFTER UPDATE OF status ON messages FOR EACH ROW"
     " WHEN NEW.status NOT IN ('queued', 'sending') AND NEW.status <> OLD.status"
     " AND EXISTS (SELECT 1 FROM status_callbacks WHERE enabled = 1)"
     " BEGIN " TELVOR_INSERT_STATUS_EVENT " END",
     nullptr},
};

// The outbox.
// Several gateways add to one PostgreSQL: the count of waiting messages that bounds the
// outbox is read after this lock, so that two adding at once cannot both pass the limit.
// SQLite has one writer, which keeps the count itself.
inline constexpr Differing LockAdding = {nullptr, "SELECT pg_advisory_xact_lock(7389002)"};
// PostgreSQL only: the channels other gateways listen on, told by the transactions that make
// a message due for any claimer or add or postpone a push, so that their idle senders wake
// at once instead of at their next look. Delivered at the commit, never for a rollback.
inline constexpr char OutboxChannel[] = "telvor_outbox";
inline constexpr char PushesChannel[] = "telvor_pushes";
// Told by the trigger that writes a status event, and by a postponed one.
inline constexpr char StatusChannel[] = TELVOR_STATUS_CHANNEL;
inline constexpr Differing Notify = {nullptr, "SELECT pg_notify(:channel, '')"};
// SQLite tells the id of the row it added by itself: a RETURNING clause there costs a temporary
// table for each row, about 40% of the insert.
#define TELVOR_INSERT_MESSAGE                                                                      \
    "INSERT INTO messages (recipient, body, client_ref, client, via, urgent, status, attempts,"    \
    " send_at, next_attempt_at, expires_at, created_at, updated_at)"                               \
    " VALUES (:recipient, :body, :client_ref, :client, :via, :urgent, 'queued', 0, :send_at,"      \
    " :first, :expires_at, :now2, :now3)"
inline constexpr Differing InsertMessage = {TELVOR_INSERT_MESSAGE,
                                            TELVOR_INSERT_MESSAGE " RETURNING id"};
inline constexpr char CountWaiting[] =
    "SELECT COUNT(*) FROM messages WHERE status IN ('queued', 'sending')";
inline constexpr char SelectMessage[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at,"
    " module, client, send_at, via, urgent FROM messages WHERE id = :id";
// The lists of messages (the API's and the page's), one statement for each set of filters,
// put together by the outbox: each filtered column equal to its value, read from the column's
// index (column, id) in the order of the ids. A filter that may be off, written (:any = 1 OR
// status = :status), would be read from no index. Newest first lists all ids above 0.
inline constexpr char ListMessages[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at,"
    " module, client, send_at, via, urgent FROM messages WHERE id > :after";
inline constexpr char ListMessagesOldestFirst[] = " ORDER BY id LIMIT :limit";
inline constexpr char ListMessagesNewestFirst[] = " ORDER BY id DESC LIMIT :limit";
inline constexpr char CountWaitingByStatus[] =
    "SELECT status, COUNT(*) FROM messages WHERE status IN ('queued', 'sending') GROUP BY status";

// A row is claimed by the one statement that moves it to sending, so that two claimers can
// never both win it; on PostgreSQL the inner SELECT locks the row it picks and passes over
// the rows other claimers hold locked at that moment. The claim marks its request going out
// (going_out_at), since the sender writes the request as soon as the claim is committed.
#define TELVOR_CLAIM_NEXT_MESSAGE(lock)                                                            \
    "UPDATE messages SET status = 'sending', attempts = attempts + 1, sending_at = :now,"          \
    " gateway = :gateway, module = :module, lease_until = :lease_until,"                           \
    " going_out_at = :going_out_at, updated_at = :now2"                                            \
    " WHERE id = (SELECT id FROM messages WHERE status = 'queued' AND next_attempt_at <= :now3"    \
    " AND (expires_at IS NULL OR expires_at > :now4) AND (via IS NULL OR via = :module2)"          \
    " AND (:any_urgency = 1 OR urgent = 1)"                                                        \
    " ORDER BY next_attempt_at, id LIMIT 1" lock ")"                                               \
    " RETURNING id, recipient, body, attempts"
inline constexpr Differing ClaimNextMessage = {
    TELVOR_CLAIM_NEXT_MESSAGE(""), TELVOR_CLAIM_NEXT_MESSAGE(" FOR UPDATE SKIP LOCKED")};
inline constexpr char RenewLeases[] =
    "UPDATE messages SET lease_until = :lease_until"
    " WHERE status = 'sending' AND gateway = :gateway AND lease_until > :now";
// Back to queued for any claimer, the attempt not counted: its request never left. The
// module stays on the row, as the one that took the message last.
#define TELVOR_BACK_TO_QUEUED(which)                                                               \
    "UPDATE messages SET status = 'queued', attempts = attempts - 1, gateway = NULL,"              \
    " lease_until = NULL, going_out_at = NULL, updated_at = :now WHERE " which
// The reason of a message whose lease ran out after its request went out.
#define TELVOR_LEASE_EXPIRED "'lease-expired'"
// The link did not take the request.
inline constexpr char ReleaseMessage[] = TELVOR_BACK_TO_QUEUED(
    "id = :id AND status = 'sending' AND gateway = :gateway AND module = :module");
inline constexpr char RetryMessage[] =
    "UPDATE messages SET status = 'queued', reason = :reason, next_attempt_at = :next,"
    " gateway = NULL, lease_until = NULL, going_out_at = NULL, updated_at = :now"
    " WHERE id = :id AND status = 'sending' AND gateway = :gateway AND module = :module";
inline constexpr char FinishMessage[] =
    "UPDATE messages SET status = :status, reason = :reason, lease_until = NULL,"
    " updated_at = :now"
    " WHERE id = :id AND status = 'sending' AND gateway = :gateway AND module = :module";
// The answer of a request whose lease ran out after it went out: it is the truth, and the
// message was never sent again, so it replaces the unknown.
inline constexpr char FinishAfterLease[] =
    "UPDATE messages SET status = :status, reason = :reason, lease_until = NULL,"
    " updated_at = :now"
    " WHERE id = :id AND status = 'unknown' AND reason = " TELVOR_LEASE_EXPIRED
    " AND gateway = :gateway AND module = :module";
// Leases that ran out: a claim not marked going out never sent its request; one that went
// out may have been sent, and is never sent again.
inline constexpr char RequeueExpiredLeases[] =
    TELVOR_BACK_TO_QUEUED("status = 'sending' AND lease_until <= :now2 AND going_out_at IS NULL");
inline constexpr char UnknownAfterExpiredLeases[] =
    "UPDATE messages SET status = 'unknown', reason = " TELVOR_LEASE_EXPIRED ", updated_at = :now"
    " WHERE status = 'sending' AND lease_until <= :now2 AND going_out_at IS NOT NULL";
// Only a message still queued is cancelled: one the sender claimed a moment before is in
// flight, and its claim, not this, decides its fate.
inline constexpr char CancelMessage[] =
    "UPDATE messages SET status = 'cancelled', updated_at = :now"
    " WHERE id = :id AND status = 'queued'";
inline constexpr char ExpireMessages[] =
    "UPDATE messages SET status = 'expired', updated_at = :now"
    " WHERE status = 'queued' AND expires_at IS NOT NULL AND expires_at <= :now2";
// At a gateway's start, what it held when it last ended: a claim not marked going out is
// queued again; a request that went out may have been sent, and is never sent again. Rows of
// other gateways are theirs until their leases run out; a row of no gateway was in flight
// under a program of schema 1.
inline constexpr char RequeueNotGoneOut[] =
    TELVOR_BACK_TO_QUEUED("status = 'sending' AND gateway = :gateway AND going_out_at IS NULL");
inline constexpr char MarkInFlightUnknown[] =
    "UPDATE messages SET status = 'unknown', reason = NULL, lease_until = NULL,"
    " updated_at = :now"
    " WHERE status = 'sending' AND (gateway = :gateway OR gateway IS NULL)"
    " AND going_out_at IS NOT NULL";
// The modules a gateway runs now, and every module some gateway said it ran since a time.
inline constexpr Differing RecordModule = {
    nullptr, "INSERT INTO modules (name, gateway, seen_at) VALUES (:name, :gateway, :now)"
             " ON CONFLICT (name, gateway) DO UPDATE SET seen_at = EXCLUDED.seen_at"};
inline constexpr Differing SelectModulesSeen = {
    nullptr, "SELECT DISTINCT name FROM modules WHERE seen_at > :since ORDER BY name"};
// A gateway's name, taken by the one statement that two runs starting at once cannot both
// win: a name nobody has, one whose heartbeat ran out, or the run's own (its renewal). No row
// comes back while another run holds it.
inline constexpr Differing HoldGatewayName = {
    nullptr,
    "INSERT INTO gateways (name, run_key, holder, heartbeat_until)"
    " VALUES (:name, :run_key, :holder, :until)"
    " ON CONFLICT (name) DO UPDATE SET run_key = EXCLUDED.run_key, holder = EXCLUDED.holder,"
    " heartbeat_until = EXCLUDED.heartbeat_until"
    " WHERE gateways.run_key = EXCLUDED.run_key OR gateways.heartbeat_until <= :now"
    " RETURNING name"};
inline constexpr Differing SelectGatewayHolder = {nullptr,
                                                  "SELECT holder FROM gateways WHERE name = :name"};
inline constexpr Differing ReleaseGatewayName = {
    nullptr, "DELETE FROM gateways WHERE name = :name AND run_key = :run_key"};
// One minimum a statement, so that each is read from the end of its index. The first due is
// the first a module may take (or any module's, :any_module 1), read in the index's order to
// the first that matches, so that the messages a module's limit holds do not keep the other
// modules looking.
inline constexpr char NextMessageDue[] =
    "SELECT next_attempt_at FROM messages WHERE status = 'queued'"
    " AND (:any_module = 1 OR via IS NULL OR via = :module) ORDER BY next_attempt_at LIMIT 1";
inline constexpr char NextMessageExpiry[] =
    "SELECT MIN(expires_at) FROM messages WHERE status = 'queued' AND expires_at IS NOT NULL";
inline constexpr char NextUrgentMessageDue[] =
    "SELECT next_attempt_at FROM messages WHERE status = 'queued' AND urgent = 1"
    " AND (via IS NULL OR via = :module) ORDER BY next_attempt_at LIMIT 1";
// When a module was handed the :skip + 1-th newest of its requests since a time, read from
// the end of its index: a limit's count is reached when there is one.
inline constexpr char NthHandedOut[] =
    "SELECT going_out_at FROM messages WHERE module = :module AND going_out_at > :since"
    " ORDER BY going_out_at DESC LIMIT 1 OFFSET :skip";
// The queued messages by the module they must go through and whether they are urgent.
inline constexpr char CountQueuedByRoute[] =
    "SELECT via, urgent, COUNT(*) FROM messages WHERE status = 'queued' GROUP BY via, urgent";

// Answers kept for repeated requests (Idempotency-Key, a notification posted again).
inline constexpr char SelectRequestKey[] =
    "SELECT answer, fingerprint FROM request_keys WHERE request_key = :key";
inline constexpr char DeleteOldRequestKeys[] =
    "DELETE FROM request_keys WHERE created_at <= :since";
inline constexpr char DeleteStaleRequestKey[] =
    "DELETE FROM request_keys WHERE request_key = :key AND created_at <= :since";
inline constexpr char InsertRequestKey[] =
    "INSERT INTO request_keys (request_key, answer, fingerprint, created_at)"
    " VALUES (:key, :answer, :fingerprint, :now)";

// The inbox and the pushes still to make. A push is made by the one gateway that holds it
// (its lease running), claimed the way a message is.
inline constexpr char InsertIncoming[] =
    "INSERT INTO inbox (sender, module_time, body, received_at)"
    " VALUES (:sender, :module_time, :body, :now)"
    " RETURNING id";
inline constexpr char SelectIncoming[] =
    "SELECT id, sender, module_time, body, received_at FROM inbox WHERE id = :id";
inline constexpr char SelectIncomingAfter[] =
    "SELECT id, sender, module_time, body, received_at FROM inbox WHERE id > :after"
    " ORDER BY id LIMIT :limit";
inline constexpr char InsertPush[] =
    "INSERT INTO pushes (inbox_id, attempts, next_attempt_at, give_up_at)"
    " VALUES (:id, 0, :now, :give_up_at)";
#define TELVOR_CLAIM_DUE_PUSH(lock)                                                                \
    "UPDATE pushes SET gateway = :gateway, lease_until = :lease_until"                             \
    " WHERE inbox_id = (SELECT inbox_id FROM pushes WHERE next_attempt_at <= :now"                 \
    " AND (lease_until IS NULL OR lease_until <= :now2)"                                           \
    " ORDER BY next_attempt_at, inbox_id LIMIT 1" lock ")"                                         \
    " RETURNING inbox_id, attempts"
inline constexpr Differing ClaimDuePush = {TELVOR_CLAIM_DUE_PUSH(""),
                                           TELVOR_CLAIM_DUE_PUSH(" FOR UPDATE SKIP LOCKED")};
// A push held by a gateway is due again when its lease runs out.
inline constexpr char NextPushDue[] =
    "SELECT MIN(CASE WHEN lease_until > next_attempt_at THEN lease_until"
    " ELSE next_attempt_at END) FROM pushes";
inline constexpr char DeletePush[] = "DELETE FROM pushes WHERE inbox_id = :id";
inline constexpr char PostponePush[] =
    "UPDATE pushes SET attempts = attempts + 1, next_attempt_at = :next, gateway = NULL,"
    " lease_until = NULL WHERE inbox_id = :id";
inline constexpr char DeleteLatePushes[] = "DELETE FROM pushes WHERE give_up_at <= :now";

// The status callbacks. Of a message's events only its oldest one still to post is due, so
// that a receiver gets them in the order they happened.
inline constexpr char SetStatusCallbacks[] = "UPDATE status_callbacks SET enabled = :enabled";
// At a gateway's start: what its last run claimed and never finished is anyone's at once. A
// name is held by one run at a time, so those claims are of a run that ended.
inline constexpr char ReleaseStatusEventClaims[] =
    "UPDATE status_events SET gateway = NULL, lease_until = NULL WHERE gateway = :gateway";
#define TELVOR_FIRST_OF_ITS_MESSAGE                                                                \
    " NOT EXISTS (SELECT 1 FROM status_events AS earlier"                                          \
    " WHERE earlier.message_id = status_events.message_id AND earlier.id < status_events.id)"
#define TELVOR_CLAIM_DUE_STATUS_EVENT(lock)                                                        \
    "UPDATE status_events SET gateway = :gateway, lease_until = :lease_until"                      \
    " WHERE id = (SELECT id FROM status_events WHERE next_attempt_at <= :now"                      \
    " AND (lease_until IS NULL OR lease_until <= :now2) AND" TELVOR_FIRST_OF_ITS_MESSAGE           \
    " ORDER BY next_attempt_at, id LIMIT 1" lock ")"                                               \
    " RETURNING id, attempts, message_id, status, reason, recipient, client_ref, client, module,"  \
    " message_attempts, message_created_at, changed_at"
inline constexpr Differing ClaimDueStatusEvent = {
    TELVOR_CLAIM_DUE_STATUS_EVENT(""), TELVOR_CLAIM_DUE_STATUS_EVENT(" FOR UPDATE SKIP LOCKED")};
inline constexpr char NextStatusEventDue[] =
    "SELECT MIN(CASE WHEN lease_until > next_attempt_at THEN lease_until"
    " ELSE next_attempt_at END) FROM status_events WHERE" TELVOR_FIRST_OF_ITS_MESSAGE;
inline constexpr char DeleteStatusEvent[] = "DELETE FROM status_events WHERE id = :id";
inline constexpr char PostponeStatusEvent[] =
    "UPDATE status_events SET attempts = attempts + 1, next_attempt_at = :next, gateway = NULL,"
    " lease_until = NULL WHERE id = :id";
inline constexpr char DeleteLateStatusEvents[] =
    "DELETE FROM status_events WHERE give_up_at <= :now";
inline constexpr char CountStatusEvents[] = "SELECT COUNT(*) FROM status_events";

// Reads the database itself, so that a database gone bad does not pass.
inline constexpr char Probe[] = "SELECT version FROM schema_version";
// SQLite only: readers never wait in WAL mode, so a store whose write lock another program
// holds would still read; taking the lock (and giving it back unused, writing nothing)
// shows whether a message could be taken now. PostgreSQL has no such lock: Probe does.
inline constexpr Differing ProbeWriteLock = {"BEGIN IMMEDIATE", nullptr};
inline constexpr Differing ProbeWriteLockDone = {"ROLLBACK", nullptr};

#undef TELVOR_CREATE_MESSAGES
#undef TELVOR_CREATE_INBOX
#undef TELVOR_SQLITE_ID
#undef TELVOR_POSTGRESQL_ID
#undef TELVOR_CLAIM_NEXT_MESSAGE
#undef TELVOR_INSERT_MESSAGE
#undef TELVOR_BACK_TO_QUEUED
#undef TELVOR_LEASE_EXPIRED
#undef TELVOR_CLAIM_DUE_PUSH
#undef TELVOR_CREATE_STATUS_EVENTS
#undef TELVOR_FINAL_STATUS
#undef TELVOR_STATUS_CHANNEL
#undef TELVOR_INSERT_STATUS_EVENT
#undef TELVOR_FIRST_OF_ITS_MESSAGE
#undef TELVOR_CLAIM_DUE_STATUS_EVENT

// What the gateway's page shows: every status counted.
// Counts only up to :most, so that a table of years of sent messages costs no more to count
// than one of :most rows: the rows of one status are read from the end of its index.
inline constexpr char CountMessagesWithStatus[] =
    "SELECT COUNT(*) FROM (SELECT 1 FROM messages WHERE status = :status LIMIT :most) AS capped";
inline constexpr char SelectNewestIncoming[] =
    "SELECT id, sender, module_time, body, received_at FROM inbox ORDER BY id DESC LIMIT :limit";

} // namespace Sql
