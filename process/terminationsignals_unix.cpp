#include "process/terminationsignals.h"

#include <QList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

int g_pipe[2] = {-1, -1};
// Caught besides SIGINT and SIGTERM, given back to the system at the end.
QList<int> g_others;

void WriteSignalNumber(int signalNumber)
{
    // write() may change errno, and the code that was interrupted may be about to read its own
    // value.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending signal, which is all that matters.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

bool SetHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    if (!SetHandler(SIGINT, WriteSignalNumber) || !SetHandler(SIGTERM, WriteSignalNumber)) {
        return;
    }
    // Created last, so isActive() is true only once the pipe and both handlers are in place.
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

TerminationSignals::~TerminationSignals()
{
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGTERM, SIG_DFL);
    for (const int signalNumber : std::exchange(g_others, {})) {
        SetHandler(signalNumber, SIG_DFL);
    }
    m_notifier.reset();
    for (int &end : g_pipe) {
        if (end >= 0) {
            ::close(end);
        }
        end = -1;
    }
}

bool TerminationSignals::alsoCatch(int signalNumber)
{
    if (!isActive() || !SetHandler(signalNumber, WriteSignalNumber)) {
        return false;
    }
    g_others.append(signalNumber);
    return true;
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    // Non-blocking: one byte per activation, the rest on the next ones.
    if (::read(g_pipe[0], &byte, 1) == 1) {
        emit received(byte);
    }
}
