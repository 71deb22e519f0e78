/*
 * Turns the program's raw arguments into one command run and its exit status. Arguments are
 * decoded, then parsed, and the parsed action either prints something and returns or goes on to
 * send or listen. Failures found before the event loop runs are returned as a status directly.
 * Otherwise an object on the running function's stack does the work while exec() blocks, and a
 * call to QCoreApplication::exit supplies the status that exec() returns.
 */
#include "cli/telvorcli.h"

#include "base/programtext.h"
#include "cli/commandline.h"
#include "cli/exitstatus.h"
#include "cli/gatewaysender.h"
#include "cli/inputtext.h"
#include "cli/listener.h"
#include "cli/output.h"
#include "cli/sender.h"
#include "cli/stdinreader.h"
#include "process/execrunner.h"
#include "process/terminationsignals.h"
#include "sms/linebreaks.h"

#include <QCoreApplication>

#include <memory>

namespace {

// Far beyond any text message; a bound on what a wrong file or an endless pipe can cost.
constexpr qsizetype MaxInputBytes = 1024 * 1024;

// The text from the options wins, and standard input is then never read. nullopt means the reason
// is already on the console, so the caller only picks the exit status. An empty text is not a
// failure here; RunSend decides about it.
std::optional<QString> MessageText(const SendOptions &options, const Console &console)
{
    if (options.text) {
        return WithCrLfLineBreaks(*options.text);
    }
    if (StandardInputIsTerminal()) {
        console.err(QStringLiteral("reading the text from standard input; end it with Ctrl-D"));
    }
    const StandardInput input = ReadStandardInput(MaxInputBytes);
    if (!input.bytes) {
        console.err(input.error);
        return std::nullopt;
    }
    const InputText text = TextFromStandardInput(*input.bytes);
    if (!text.text) {
        console.err(text.error);
    }
    return text.text;
}

int RunSend(const SendOptions &options, const Console &console)
{
    const std::optional<QString> text = MessageText(options, console);
    if (!text) {
        return ExitUsage;
    }
    if (text->isEmpty() && !options.allowEmpty) {
        console.err(QStringLiteral("the text is empty; nothing was sent (--allow-empty sends "
                                   "it all the same)"));
        return ExitUsage;
    }
    if (options.gateway) {
        GatewaySender sender(options, *text, console);
        // The signal's status goes straight to exit(), which does nothing while no event loop
        // runs. The connection is therefore made before start(), and finished() has to come from
        // inside exec(), or the program would wait forever.
        QObject::connect(&sender, &GatewaySender::finished, &QCoreApplication::exit);
        sender.start();
        return QCoreApplication::exec();
    }
    Sender sender(options, *text, console);
    QObject::connect(&sender, &Sender::finished, &QCoreApplication::exit);
    sender.start();
    return QCoreApplication::exec();
}

int RunListen(const ListenOptions &options, const Console &console)
{
    TerminationSignals terminations;
    // Listening goes on without the handlers: the signals then end the process directly and the
    // orderly stop below does not run.
    if (!terminations.isActive()) {
        console.err(QStringLiteral("cannot catch SIGINT and SIGTERM; they will end telvor at "
                                   "once"));
    }
    std::unique_ptr<ExecRunner> runner;
    if (!options.program.isEmpty()) {
        runner = std::make_unique<ExecRunner>(options.program, options.programArguments,
                                              options.execTimeout, console);
        QObject::connect(runner.get(), &ExecRunner::stopped, [] { QCoreApplication::exit(0); });
    }
    // The listener gets a bare pointer, null when no program was given. The runner is declared
    // earlier and so is destroyed after the listener.
    Listener listener(options, console, runner.get());
    bool stopping = false;
    QObject::connect(&terminations, &TerminationSignals::received, [&] {
        if (stopping) {
            return;
        }
        // Set before anything is stopped, so a second signal during the shutdown is ignored. With
        // a runner, the loop ends only when its stopped signal arrives; without one, there is
        // nothing to wait for and it ends here.
        stopping = true;
        listener.stop();
        if (runner) {
            runner->stop();
        } else {
            QCoreApplication::exit(0);
        }
    });
    if (!listener.start()) {
        return ExitStatus(SendOutcome::LinkFailed);
    }
    return QCoreApplication::exec();
}

} // namespace

int RunTelvor(const QList<QByteArray> &arguments)
{
    const Console console = StandardConsole();
    const DecodedArguments decoded = DecodeArguments(arguments);
    if (!decoded.arguments) {
        console.err(decoded.error);
        return ExitUsage;
    }
    TelvorCommandLine commandLine;
    switch (commandLine.parse(*decoded.arguments)) {
    case TelvorCommandLine::Action::Show:
        console.out(commandLine.shownText());
        return 0;
    case TelvorCommandLine::Action::Error:
        console.err(commandLine.errorText());
        return ExitUsage;
    case TelvorCommandLine::Action::Send:
        return RunSend(commandLine.sendOptions(), console);
    case TelvorCommandLine::Action::Listen:
        return RunListen(commandLine.listenOptions(), console);
    }
    // Each action returns inside the switch; this covers a value outside the enumeration and gives
    // every path a result.
    return ExitUsage;
}
