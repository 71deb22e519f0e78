#include "base/execarguments.h"

namespace {

const QString ExecOption = QStringLiteral("--exec");

// The options of the list that take a value, as "--name".
QStringList ValuedNames(const QList<QCommandLineOption> &options)
{
    QStringList names;
    for (const QCommandLineOption &option : options) {
        if (!option.valueName().isEmpty()) {
            names.append(QStringLiteral("--") + option.names().constFirst());
        }
    }
    return names;
}

} // namespace

ExecArguments SplitAtExec(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    const QStringList valued = ValuedNames(options);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == ExecOption || argument.startsWith(ExecOption + u'=')) {
            QStringList program = arguments.mid(i + 1);
            if (argument != ExecOption) {
                program.prepend(argument.mid(ExecOption.size() + 1));
            }
            const QString first = program.isEmpty() ? QString() : program.takeFirst();
            return {arguments.mid(0, i), true, first, first.isEmpty() ? QStringList() : program};
        }
        if (argument == u"--") {
            break;
        }
        if (valued.contains(argument)) {
            ++i;
        }
    }
    return {arguments, false, {}, {}};
}

QString ExecNeedsProgramText()
{
    return QStringLiteral("--exec needs a PROGRAM");
}
