/*
 * Reads all of standard input in one blocking pass under a byte limit, and remembers whether the
 * descriptor was already closed when the program began. The guard has to run before the reader:
 * once /dev/null stands in for a closed input, a read just ends at once, and only the flag still
 * tells that case from an empty input.
 */
#include "cli/stdinreader.h"

#include <QFile>

#include <cstdio>

#ifdef TELVOR_UNIX_CODE
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool g_closedAtStart = false;

} // namespace

void GuardClosedStandardInput()
{
#ifdef TELVOR_UNIX_CODE
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF) {
        g_closedAtStart = true;
        // open() takes the lowest free number, which is standard input's.
        ::open("/dev/null", O_RDONLY);
    }
#endif
}

StandardInput ReadStandardInput(qsizetype limit)
{
    if (g_closedAtStart) {
        return {std::nullopt, QStringLiteral("standard input is closed: give the text with "
                                             "--text")};
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {std::nullopt,
                QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 count = input.read(buffer, sizeof buffer);
        if (count < 0) {
            return {std::nullopt,
                    QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
        }
        // Zero is the end of input, so an empty input gives an empty array, not a missing one.
        if (count == 0) {
            return {bytes, QString()};
        }
        // Checked before the append, so bytes never grows past limit. With a limit of 100000, a
        // read of 65536 is kept and a further 40000 is refused, while exactly 100000 in all
        // passes.
        if (bytes.size() + count > limit) {
            return {std::nullopt,
                    QStringLiteral("standard input holds more than %1 bytes, far more than a "
                                   "text message; nothing was sent")
                        .arg(limit)};
        }
        bytes.append(buffer, count);
    }
}

bool StandardInputIsTerminal()
{
#ifdef TELVOR_UNIX_CODE
    return ::isatty(STDIN_FILENO);
#else
    // Qt alone cannot tell; telvor then leaves out its hint on how to end the text.
    return false;
#endif
}
