#pragma once

#include "gateway/storethread.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <type_traits>

// The store of a test that runs parts of the gateway in process: a real SQLite file in a
// folder of its own, removed with it, opened on a store thread as the gateway opens its own.
class SqliteTestStore
{
public:
    static constexpr int WaitMs = 10000;

    explicit SqliteTestStore(const Clock &clock) : m_thread(clock) {}

    // False when the folder or the store cannot be made; errorText() says why.
    bool open()
    {
        if (!m_dir.isValid()) {
            m_error = m_dir.errorString();
            return false;
        }
        QObject receiver;
        std::optional<StoreThread::Opened> opened;
        m_thread.open(StoreLocation::sqlite(path()), {QStringLiteral("test")}, 1000, &receiver,
                      [&](const StoreThread::Opened &given) { opened = given; });
        if (!QTest::qWaitFor([&] { return opened.has_value(); }, WaitMs)) {
            m_error = QStringLiteral("the store was not opened in time");
            return false;
        }
        m_error = opened->error;
        return m_error.isEmpty();
    }

    StoreThread &thread() { return m_thread; }
    QString path() const { return m_dir.filePath(QStringLiteral("telvor.db")); }
    QString errorText() const { return m_error; }

    // What job gives on the store thread, waited for; a default value when it did not come in
    // time.
    template <typename Job> auto ask(Job job) -> std::decay_t<std::invoke_result_t<Job &, Store &>>
    {
        using Result = std::decay_t<std::invoke_result_t<Job &, Store &>>;
        // Gone when this returns: an answer later than the wait is dropped.
        QObject receiver;
        std::optional<Result> result;
        m_thread.run(&receiver, std::move(job), [&](Result given) { result = std::move(given); });
        static_cast<void>(QTest::qWaitFor([&] { return result.has_value(); }, WaitMs));
        return result.value_or(Result());
    }

private:
    QTemporaryDir m_dir;
    StoreThread m_thread;
    QString m_error;
};
