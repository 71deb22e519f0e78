/*
 * Turns the texts of a module's limits and send window into values and back, and works out from
 * them whether a queued message must wait, and until when. Limits are not counted here: WaitOf
 * takes the time a limit ends from the ModuleHold it is given. Times come in as milliseconds since
 * the epoch, while the window compares minutes of the local day, so each check converts first.
 */
#include "gateway/sending/sendingrules.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int MinutesADay = 24 * 60;
// A carrier's caps are far below this; a larger count is a typing mistake.
constexpr int MostInALimit = 1000000;

struct LimitUnit
{
    const char *name;
    qint64 ms;
};
// Read in both directions: parsing looks a unit up by its name, SendingRulesText by its length, so
// both must stay unique.
constexpr LimitUnit LimitUnits[] = {
    {"minute", 60 * 1000}, {"hour", 3600 * 1000}, {"day", 24 * 3600 * 1000}};

int MinuteOfDay(const QTime &time)
{
    return time.hour() * 60 + time.minute();
}

QString ClockText(int minuteOfDay)
{
    return QTime(minuteOfDay / 60, minuteOfDay % 60).toString(QStringLiteral("HH:mm"));
}

} // namespace

std::optional<QList<ModuleLimit>> ParseModuleLimits(const QString &text, QString *error)
{
    // At most seven digits, so the count always fits an int and the range check below sees the
    // real number.
    static const QRegularExpression item(QStringLiteral("^([0-9]{1,7})/([a-z]+)$"));
    QList<ModuleLimit> limits;
    for (const QString &part : text.split(u',')) {
        const QRegularExpressionMatch match = item.match(part.trimmed());
        // Without a match this stays at the end, which the check below rejects, so an empty item
        // as in "30/minute,,5/day" fails the whole text.
        const auto unit =
            std::find_if(std::begin(LimitUnits), std::end(LimitUnits), [&](const LimitUnit &u) {
                return match.hasMatch() && match.captured(2) == QLatin1String(u.name);
            });
        const int count = match.captured(1).toInt();
        if (unit == std::end(LimitUnits) || count < 1 || count > MostInALimit) {
            *error = QStringLiteral("is not N/minute, N/hour or N/day (N from 1 to %1), "
                                    "separated by commas")
                         .arg(MostInALimit);
            return std::nullopt;
        }
        // Limits are told apart by window length: "30/minute,20/minute" is refused although the
        // counts differ.
        const bool repeated =
            std::any_of(limits.cbegin(), limits.cend(),
                        [&](const ModuleLimit &l) { return l.windowMs == unit->ms; });
        if (repeated) {
            *error = QStringLiteral("gives the limit per %1 twice").arg(QLatin1String(unit->name));
            return std::nullopt;
        }
        limits.append({count, unit->ms});
    }
    return limits;
}

std::optional<SendWindow> SendWindow::parse(const QString &text, QString *error)
{
    static const QRegularExpression form(
        QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])-([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        *error = QStringLiteral("is not HH:MM-HH:MM (00:00 to 23:59)");
        return std::nullopt;
    }
    const int start = match.captured(1).toInt() * 60 + match.captured(2).toInt();
    const int end = match.captured(3).toInt() * 60 + match.captured(4).toInt();
    if (start == end) {
        *error = QStringLiteral("starts where it ends, so it is never open");
        return std::nullopt;
    }
    return SendWindow(start, end);
}

bool SendWindow::containsMinute(int minuteOfDay) const
{
    // 22:00-06:00 is 1320 to 360, so the second form applies: 23:00 (1380) is past the start and
    // 05:59 (359) before the end, while 06:00 (360) and noon (720) meet neither.
    return m_start < m_end ? minuteOfDay >= m_start && minuteOfDay < m_end
                           : minuteOfDay >= m_start || minuteOfDay < m_end;
}

bool SendWindow::isOpen(qint64 nowMs) const
{
    return containsMinute(MinuteOfDay(QDateTime::fromMSecsSinceEpoch(nowMs).time()));
}

// Today's start if it is still to come, else tomorrow's; on the days the clocks change, when
// a start may not exist or exist twice, the local clock is followed minute by minute.
qint64 SendWindow::opensAt(qint64 nowMs) const
{
    if (isOpen(nowMs)) {
        return nowMs;
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    // 26 hours each way, more than the day at most until the next start, so a clock change that
    // could shift it shows up as another UTC offset.
    const qint64 nearMs = qint64(MinutesADay + 120) * 60 * 1000;
    const bool clocksChange =
        QDateTime::fromMSecsSinceEpoch(nowMs - nearMs).offsetFromUtc() != now.offsetFromUtc() ||
        QDateTime::fromMSecsSinceEpoch(nowMs + nearMs).offsetFromUtc() != now.offsetFromUtc();
    if (clocksChange) {
        return followClock(nowMs);
    }
    const QTime start(m_start / 60, m_start % 60);
    const QDateTime today(now.date(), start);
    return today.toMSecsSinceEpoch() > nowMs
               ? today.toMSecsSinceEpoch()
               : QDateTime(now.date().addDays(1), start).toMSecsSinceEpoch();
}

// Each whole minute of the local clock after nowMs until the window is open: a day and an
// hour at most, the longest a local day lasts.
qint64 SendWindow::followClock(qint64 nowMs) const
{
    const QTime time = QDateTime::fromMSecsSinceEpoch(nowMs).time();
    // Rounds up to the next whole minute: at 12:00:30.250 it adds 60000 - 30250 = 29750 ms. On a
    // whole minute it adds a full one, which skips nothing, as opensAt() found nowMs closed.
    qint64 atMs = nowMs + 60 * 1000 - (time.second() * 1000 + time.msec());
    for (int minute = 0; minute < MinutesADay + 60 && !isOpen(atMs); ++minute) {
        atMs += 60 * 1000;
    }
    return atMs;
}

QString SendWindow::text() const
{
    return ClockText(m_start) + u'-' + ClockText(m_end);
}

QString SendingRulesText(const SendingRules &rules)
{
    QStringList limits;
    for (const ModuleLimit &limit : rules.limits) {
        // A length that is none of the units is written in seconds: 5 per 90000 ms gives "5 in 90
        // s".
        const auto unit = std::find_if(std::begin(LimitUnits), std::end(LimitUnits),
                                       [&](const LimitUnit &u) { return u.ms == limit.windowMs; });
        limits.append(
            unit == std::end(LimitUnits)
                ? QStringLiteral("%1 in %2 s").arg(limit.count).arg(limit.windowMs / 1000)
                : QStringLiteral("%1/%2").arg(limit.count).arg(QLatin1String(unit->name)));
    }
    QStringList parts;
    if (!limits.isEmpty()) {
        parts.append(QStringLiteral("at most ") + limits.join(QStringLiteral(", ")));
    }
    if (rules.window) {
        parts.append(QStringLiteral("sends %1 local time").arg(rules.window->text()));
    }
    return parts.join(QStringLiteral("; "));
}

namespace {

// Why the module holds back a message, or nullopt when it sends it now.
std::optional<MessageWait> WaitOfModule(const ModuleHold &module, bool urgent, qint64 nowMs)
{
    const bool limited = module.limitedUntilMs && *module.limitedUntilMs > nowMs;
    qint64 until = limited ? *module.limitedUntilMs : nowMs;
    // The window is checked at the time the limit ends, not now: with 08:00-21:00 and a limit
    // ending at 21:30, the wait runs to 08:00 the next day, and the reason given stays the limit.
    if (!urgent && module.rules.window && !module.rules.window->isOpen(until)) {
        until = module.rules.window->opensAt(until);
    }
    // opensAt() returns its argument only for an open window, so an unchanged time without a limit
    // means that nothing holds the message.
    if (!limited && until == nowMs) {
        return std::nullopt;
    }
    return MessageWait{
        QLatin1String(limited ? MessageWaitReason::Limit : MessageWaitReason::SendWindow), until,
        module.module};
}

} // namespace

std::optional<MessageWait> WaitOf(const QList<ModuleHold> &modules, const QString &via, bool urgent,
                                  qint64 nowMs)
{
    std::optional<MessageWait> first;
    bool some = false;
    for (const ModuleHold &module : modules) {
        if (!via.isEmpty() && module.module != via) {
            continue;
        }
        some = true;
        const std::optional<MessageWait> wait = WaitOfModule(module, urgent, nowMs);
        if (!wait) {
            return std::nullopt;
        }
        // Strictly earlier, so of equal waits the module listed first is named.
        if (!first || wait->untilMs < first->untilMs) {
            first = wait;
        }
    }
    return some ? first : std::nullopt;
}
