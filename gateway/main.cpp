/*
 * Runs the gateway as a console program: it parses the command line and environment, answers help,
 * version and usage errors at once, and otherwise starts the Gateway and stays in the event loop
 * until its finished signal ends it. The exit status comes from start() when that fails and from
 * the event loop after that.
 */
#include "base/programtext.h"
#include "gateway/gateway.h"
#include "gateway/gatewayoptions.h"
#include "link/programexit.h"
#include "telvorversion.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

void Print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvor-gateway"));
    QCoreApplication::setApplicationVersion(QLatin1String(TelvorVersion));
    GatewayCommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments(),
                              QProcessEnvironment::systemEnvironment())) {
    case GatewayCommandLine::Outcome::Help:
        Print(stdout, commandLine.helpText());
        return 0;
    case GatewayCommandLine::Outcome::Version:
        Print(stdout, GatewayCommandLine::versionText() + u'\n');
        return 0;
    case GatewayCommandLine::Outcome::Error:
        Print(stderr, QStringLiteral("telvor-gateway: %1\n").arg(commandLine.errorText()));
        return ExitUsage;
    case GatewayCommandLine::Outcome::Run:
        break;
    }
    Gateway gateway(commandLine.options());
    QObject::connect(&gateway, &Gateway::finished, &app, &QCoreApplication::exit);
    // A status other than 0 means that the start failed, and the event loop is never entered.
    if (const int status = gateway.start()) {
        return EndWithoutWaiting(status);
    }
    const int status = app.exec();
    // A store thread stuck in a statement cannot be waited for: what it was given is lost
    // either way, and the process ends without it.
    if (gateway.storeStillBusy()) {
        // _Exit runs no destructors or exit handlers and need not write out buffered output, so
        // the streams are flushed first.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return EndWithoutWaiting(status);
}
