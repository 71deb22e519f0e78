#pragma once

// What the targets of the API's JSON bodies share: a body posted as the gateway gets it and
// read as it reads it.

#include "fuzz/fuzzcheck.h"
#include "gateway/api/requestchecks.h"
#include "gateway/http/httpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <variant>

inline HttpRequest JsonPost(const QByteArray &path, const QByteArray &body)
{
    HttpRequest request;
    request.method = "POST";
    request.path = QString::fromLatin1(path);
    request.headers.insert("content-type", "application/json");
    request.body = body;
    return request;
}

// A refusal says 400, why in words, and a code that the API's documentation lists.
inline void RequireKnownProblem(const RequestProblem &problem,
                                std::initializer_list<const char *> codes)
{
    Require(problem.status == 400 && !problem.message.isEmpty(),
            "a refusal without status 400 and a message");
    Require(std::any_of(codes.begin(), codes.end(),
                        [&](const char *code) { return problem.code == QLatin1String(code); }),
            "a refusal with a code that is not one of the route's");
}

// The object of a body, or nullopt when it is refused with one of the codes of a body's JSON.
// QJsonDocument writes an object taken out again as a body that reads as the same object.
inline std::optional<QJsonObject> ReadBody(const QByteArray &path, const QByteArray &body)
{
    const auto read = ReadJsonObject(JsonPost(path, body));
    if (const auto *problem = std::get_if<RequestProblem>(&read)) {
        RequireKnownProblem(*problem,
                            {"invalid-utf8", "invalid-json", "invalid-text", "duplicate-field"});
        return std::nullopt;
    }
    const QJsonObject object = std::get<QJsonObject>(read);
    const auto again =
        ReadJsonObject(JsonPost(path, QJsonDocument(object).toJson(QJsonDocument::Compact)));
    Require(std::holds_alternative<QJsonObject>(again) && std::get<QJsonObject>(again) == object,
            "an object written out by QJsonDocument does not read back the same");
    return object;
}

// No half of a surrogate pair without its other half.
inline bool IsWholeText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate() ||
            (text[i].isHighSurrogate() && !(i + 1 < text.size() && text[++i].isLowSurrogate()))) {
            return false;
        }
    }
    return true;
}
