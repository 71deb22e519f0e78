#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// A command line that may end in "--exec PROGRAM [ARG...]" or "--exec=PROGRAM [ARG...]": the
// program's own arguments before it, the program to run and its arguments after it.
struct ExecArguments
{
    QStringList own;
    // --exec was given; then program is empty only when it named none.
    bool given = false;
    QString program;
    QStringList programArguments;
};

// Where --exec starts among arguments, in either form, skipping the values of the options
// (those of the list that take one), so that a value "--exec" stays a value; "--" ends the
// options, and an --exec after it is no option.
ExecArguments SplitAtExec(const QStringList &arguments, const QList<QCommandLineOption> &options);

// The error of an --exec that names no program.
QString ExecNeedsProgramText();
