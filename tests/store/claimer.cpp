// A claimer in a process of its own, for the tests and the benchmark of several claimers on
// one store: opens the store (its schema brought up to date, as a gateway starting does),
// writes "ready", waits for a line on its standard input, then, in MODE "take", takes messages
// the way a sender does (claim, finish as sent, each finish sharing the next claim's commit)
// until none is left or it took MAX; writes the id of each, then "took N in MS ms". MODE
// "hold" claims MAX, writes "ID claimed" for each, then "holding", and holds them until it is
// killed, as a gateway that dies with messages in hand.
// Usage: store_claimer LOCATION PASSWORD_FILE|- GATEWAY MODULE MAX take|hold
// The password is read from the file, never taken on the command line.
#include "store/database.h"
#include "store/outbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int Fail(const QString &why)
{
    std::fprintf(stderr, "store_claimer: %s\n", qPrintable(why));
    return 1;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// How many it took before none was left, or nullopt when the store failed.
std::optional<int> TakeAll(Outbox &outbox, const Claimer &claimer, int most)
{
    std::function<bool()> change = [] { return true; };
    int taken = 0;
    while (taken < most) {
        std::optional<ClaimedMessage> claimed;
        if (!outbox.changeThenClaim(change, claimer, NowMs(), &claimed)) {
            return std::nullopt;
        }
        if (!claimed) {
            return taken;
        }
        std::printf("%lld\n", claimed->id);
        ++taken;
        change = [&outbox, claimer, id = claimed->id] {
            return outbox.finish(id, claimer, MessageStatus::Sent, {}, NowMs());
        };
    }
    return change() ? std::optional(taken) : std::nullopt;
}

// False when the store failed.
bool Hold(Outbox &outbox, const Claimer &claimer, int count)
{
    for (int i = 0; i < count; ++i) {
        std::optional<ClaimedMessage> claimed;
        if (!outbox.claimNext(claimer, NowMs(), &claimed) || !claimed) {
            return false;
        }
        std::printf("%lld claimed\n", claimed->id);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    std::string end;
    std::getline(std::cin, end);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 7) {
        return Fail(QStringLiteral("usage: store_claimer LOCATION PASSWORD_FILE|- GATEWAY MODULE "
                                   "MAX take|hold"));
    }
    QString error;
    std::optional<StoreLocation> where = ParseStoreLocation(arguments[1], &error);
    if (!where || (arguments[2] != u"-" && !ReadStorePassword(arguments[2], &*where, &error))) {
        return Fail(error);
    }
    const std::unique_ptr<StoreDatabase> store = StoreDatabase::open(*where, &error);
    if (!store) {
        return Fail(error);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    Outbox outbox(*store, 1);
    const Claimer claimer{arguments[3], arguments[4], 60000};
    if (arguments[6] == u"hold") {
        return Hold(outbox, claimer, arguments[5].toInt())
                   ? 0
                   : Fail(QStringLiteral("the store failed"));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<int> taken = TakeAll(outbox, claimer, arguments[5].toInt());
    if (!taken) {
        return Fail(QStringLiteral("the store failed"));
    }
    std::printf("took %d in %lld ms\n", *taken, elapsed.elapsed());
    return 0;
}
