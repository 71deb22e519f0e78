#pragma once

#include "store/outbox.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>
#include <variant>

struct HttpRequest;

// Why a request cannot be taken: its HTTP status, a code for scripts and a sentence for people.
struct RequestProblem
{
    int status = 400;
    QString code;
    QString message;
};

// The JSON object of a POST body: 415 unless the body is said to be JSON, 400 unless it is
// UTF-8 holding one JSON object that StrictJsonFault finds nothing wrong with.
std::variant<QJsonObject, RequestProblem> ReadJsonObject(const HttpRequest &request);

// SHA-256 of the method, the path with its query, and the body, in hex. Each part goes in
// after its length, so that no two requests give the same bytes to the hash.
QByteArray RequestFingerprint(const HttpRequest &request);

// The recipients, each an optional "+" and 1 to 20 digits, at least one.
std::variant<QStringList, RequestProblem> CheckRecipients(const QStringList &recipients);

// 400 text-too-long for a text of more than maxLength UTF-16 code units. The module reads a
// long request in pieces and answers each piece as a request of its own, which would credit
// every later message with the answer to the one before it.
std::optional<RequestProblem> TextLengthProblem(const QString &text, qsizetype maxLength);

// POST /v1/messages: {"to": "…" | ["…", …], "text": "…", "valid_for": SECONDS?,
// "client_ref": "…"?, "via": "MODULE"?, "urgent": BOOL?}, one message per recipient; via must be
// one of modules, the text at most maxTextLength UTF-16 code units long, and no other field given.
std::variant<QList<NewMessage>, RequestProblem> ReadNewMessages(const QJsonObject &body,
                                                                qint64 nowMs,
                                                                const QStringList &modules,
                                                                qsizetype maxTextLength);

// One page of a list: the ids above after, at most limit of them; or, newest first, the
// latest limit.
struct Page
{
    static constexpr int MostListed = 1000;
    static constexpr int ListedByDefault = 100;
    qint64 after = 0;
    int limit = ListedByDefault;
    bool newestFirst = false;
};

// after=ID (default 0) and limit=N (1 to Page::MostListed) of the query, and order=oldest
// (the default) or order=newest, which takes no after.
std::variant<Page, RequestProblem> ReadPage(const QUrlQuery &query);
