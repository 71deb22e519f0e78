#include "sim/stdinlines.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

StdinLines::StdinLines(QObject *parent)
    : QObject(parent),
      m_notifier(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StdinLines::readAvailable);
    if (::isatty(STDIN_FILENO)) {
        // A read from the background would stop the whole simulator while the kernel goes on
        // accepting connections for it; ignored, SIGTTIN becomes EIO from read instead.
        std::signal(SIGTTIN, SIG_IGN);
        // Queued, so that whoever made this object has connected consoleOff by then.
        QMetaObject::invokeMethod(this, &StdinLines::stopIfBackground, Qt::QueuedConnection);
    }
}

void StdinLines::stopIfBackground()
{
    // -1 when the terminal is not this process's controlling one: no job control applies.
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    if (foreground != -1 && foreground != ::getpgrp()) {
        turnOffInBackground();
    }
}

void StdinLines::turnOffInBackground()
{
    if (!m_notifier->isEnabled()) {
        return;
    }
    m_notifier->setEnabled(false);
    emit consoleOff(QStringLiteral("console off: standard input is a terminal that this "
                                   "background job may not read; the simulator goes on without "
                                   "console commands (end it with kill)"));
}

void StdinLines::readAvailable()
{
    char buffer[4096];
    // The notifier said the descriptor is readable, so one read returns without waiting.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // Put into the background after it started (Ctrl+Z, bg), or left behind by its shell.
    if (count < 0 && errno == EIO) {
        turnOffInBackground();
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
