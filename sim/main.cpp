/*
 * Reads the command line, has the simulator open its ports and then lets the event loop drive it
 * from network traffic and typed lines. Help, version and a bad command line end the program
 * before a port is opened.
 */
#include "base/programtext.h"
#include "sim/simoptions.h"
#include "sim/simulator.h"
#include "sim/stdinlines.h"
#include "sim/transcript.h"

#include <QCoreApplication>

namespace {

constexpr int ExitCannotListen = 1;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(SimCommandLine::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(SimCommandLine::Version));

    Transcript transcript;
    SimCommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case SimCommandLine::Outcome::Help:
        transcript.note(commandLine.helpText());
        return 0;
    case SimCommandLine::Outcome::Version:
        transcript.note(commandLine.versionText());
        return 0;
    case SimCommandLine::Outcome::Error:
        transcript.problem(commandLine.errorText() + QStringLiteral(" (see telvor-sim --help)"));
        return ExitUsage;
    case SimCommandLine::Outcome::Run:
        break;
    }

    Simulator simulator(commandLine.options(), transcript);
    QString error;
    if (!simulator.start(&error)) {
        transcript.problem(error);
        return ExitCannotListen;
    }
    // Created once start() has succeeded, so a failed start ends without touching standard input.
    // The lambda below borrows transcript, which is declared earlier and so outlives input.
    StdinLines input;
    QObject::connect(&input, &StdinLines::lineRead, &simulator, &Simulator::runCommand);
    QObject::connect(&input, &StdinLines::consoleOff, &simulator,
                     [&transcript](const QString &reason) { transcript.problem(reason); });
    // quit() makes exec() return 0, the exit status that the help text gives for the quit command.
    QObject::connect(&simulator, &Simulator::quitRequested, &app, &QCoreApplication::quit);
    return app.exec();
}
