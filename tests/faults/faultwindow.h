#pragma once

#include "app/textbox.h"
#include "tests/common/testwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <malloc.h>
#include <memory>
#include <unistd.h>

// A fresh, shown window for a fault test, with TxtIP typed as 127.0.0.1, so that nothing
// it opens leaves loopback.
struct FaultWindow : TestWindow
{
    FaultWindow()
    {
        type("TxtIP", QStringLiteral("127.0.0.1"));
        frm.show();
    }

    // The event loop turns (a 0 ms timer fires) and typing still reaches the controls:
    // one more character in the message text and the counter follows.
    bool answers()
    {
        bool fired = false;
        QTimer::singleShot(0, &frm, [&fired] { fired = true; });
        if (!QTest::qWaitFor([&fired] { return fired; }, 5000))
            return false;
        auto *message = control<QPlainTextEdit>("TxtSendInfo");
        QTest::keyClick(message, Qt::Key_End);
        QTest::keyClicks(message, QStringLiteral("x"));
        return control<QLabel>("Label3")->text() == QString::number(TextWithCrLf(message).size());
    }
};

// Resident memory, after freed heap has gone back to the system, so that what remains is
// what is still in use. A sanity bound only: the slack is generous on purpose.
inline qint64 ResidentBytes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

constexpr qint64 MemorySlackBytes = 48 * 1024 * 1024;

// Measures resident memory when a test starts and checks, once its window is gone, that
// it has come back to about that level.
class MemoryLevel
{
public:
    MemoryLevel() : m_before(ResidentBytes()) {}
    bool isBack(QString *why) const
    {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds freed memory back on purpose, so resident memory says
        // nothing there; its leak checker checks the same thing exactly.
        *why = QStringLiteral("left to LeakSanitizer");
        return true;
#else
        const qint64 after = ResidentBytes();
        *why = QStringLiteral("resident memory %1 MiB before, %2 MiB after")
                   .arg(m_before / 1048576.0, 0, 'f', 1)
                   .arg(after / 1048576.0, 0, 'f', 1);
        return m_before > 0 && after <= m_before + MemorySlackBytes;
#endif
    }

private:
    qint64 m_before;
};

// Creates, shows and destroys one window first, so that fonts, plugins and caches that stay
// loaded for the life of the process are not counted against the first test.
inline bool WarmUp()
{
    auto window = std::make_unique<FaultWindow>();
    return QTest::qWaitForWindowExposed(&window->frm);
}
