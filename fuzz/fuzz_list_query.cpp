// Any bytes after the "?" of GET /v1/messages, taken as the server takes a request's target,
// give a page the listing can serve, which written back as a query reads as the same page, or
// 400 invalid-query.

#include "fuzz/fuzzcheck.h"
#include "gateway/api/requestchecks.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>

namespace {

// Both the fuzzed query and the rewritten one pass through here, so a refusal is held to the same
// status, code and message in either case. nullopt stands for a proper refusal.
std::optional<Page> Read(const QUrlQuery &query)
{
    const auto read = ReadPage(query);
    if (const auto *problem = std::get_if<RequestProblem>(&read)) {
        Require(problem->status == 400 && problem->code == u"invalid-query" &&
                    !problem->message.isEmpty(),
                "a query refused otherwise than 400 invalid-query with a message");
        return std::nullopt;
    }
    return std::get<Page>(read);
}

// Leaves out "after" for newest first, where the caller has already required it to be 0. For
// example, after 5 with limit 20, oldest first, becomes after=5&limit=20&order=oldest.
QUrlQuery WrittenBack(const Page &page)
{
    QUrlQuery query;
    if (!page.newestFirst) {
        query.addQueryItem(QStringLiteral("after"), QString::number(page.after));
    }
    query.addQueryItem(QStringLiteral("limit"), QString::number(page.limit));
    query.addQueryItem(QStringLiteral("order"),
                       page.newestFirst ? QStringLiteral("newest") : QStringLiteral("oldest"));
    return query;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The bytes go through QUrl rather than straight into QUrlQuery, so URL rules apply first: a
    // "#" among them starts the fragment, and what follows it is not part of the query.
    const QUrlQuery query(QUrl::fromEncoded("/v1/messages?" + bytes));
    const std::optional<Page> page = Read(query);
    if (!page) {
        return 0;
    }
    Require(page->after >= 0 && page->limit >= 1 && page->limit <= Page::MostListed,
            "a page out of the listing's bounds");
    Require(!page->newestFirst || page->after == 0, "newest first after an id");
    const std::optional<Page> again = Read(WrittenBack(*page));
    // Testing again first keeps a refused second reading from being dereferenced; it fails the
    // check instead.
    Require(again && again->after == page->after && again->limit == page->limit &&
                again->newestFirst == page->newestFirst,
            "a page written back as a query does not read as the same page");
    return 0;
}
