#include "cli/stdinreader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool g_closedAtStart = false;

} // namespace

void GuardClosedStandardInput()
{
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF) {
        g_closedAtStart = true;
        // open() takes the lowest free number, which is standard input's.
        ::open("/dev/null", O_RDONLY);
    }
}

StandardInput ReadStandardInput(qsizetype limit)
{
    if (g_closedAtStart) {
        return {std::nullopt, QStringLiteral("standard input is closed: give the text with "
                                             "--text")};
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return {std::nullopt, QStringLiteral("cannot read standard input: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        }
        if (count == 0) {
            return {bytes, QString()};
        }
        if (bytes.size() + count > limit) {
            return {std::nullopt,
                    QStringLiteral("standard input holds more than %1 bytes, far more than a "
                                   "text message; nothing was sent")
                        .arg(limit)};
        }
        bytes.append(buffer, count);
    }
}
