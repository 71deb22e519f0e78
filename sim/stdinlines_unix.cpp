/*
 * Gathers bytes from standard input in m_pending and emits a line for each newline found there.
 * The notifier drives readAvailable; end of input or a lasting read error leads to finish, which
 * stops it.
 */
#include "sim/stdinlines.h"

#include <cerrno>
#include <unistd.h>

StdinLines::StdinLines(QObject *parent)
    : QObject(parent),
      m_notifier(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StdinLines::readAvailable);
}

void StdinLines::readAvailable()
{
    char buffer[4096];
    // The notifier said the descriptor is readable, so one read returns without waiting.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A passing condition, not the end: the notifier stays enabled and will call again.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (count <= 0) {
        finish();
        return;
    }
    m_pending.append(buffer, count);
    emitCompleteLines();
}

void StdinLines::emitCompleteLines()
{
    // Text is decoded a whole line at a time, so a UTF-8 character split between two reads is
    // joined first.
    qsizetype end = m_pending.indexOf('\n');
    while (end >= 0) {
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        emit lineRead(QString::fromUtf8(line));
        end = m_pending.indexOf('\n');
    }
}

void StdinLines::finish()
{
    // Input at its end stays readable, so an enabled notifier would fire without pause.
    m_notifier->setEnabled(false);
    if (!m_pending.isEmpty()) {
        const QByteArray last = m_pending;
        m_pending.clear();
        emit lineRead(QString::fromUtf8(last));
    }
}
