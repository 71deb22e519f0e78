#pragma once

#include <QCommandLineParser>
#include <QString>

#include <chrono>

// Option values as the programs read them from their command lines (and telvor-gateway from
// its configuration file too). A reader leaves *value as it was when the option is not given,
// and returns false with a one-line error (no final full stop) when the value given is of no
// use.

// A port: a whole number from lowest to 65535 (the rule of ConvertPortText).
bool ReadPortOption(const QCommandLineParser &parser, const QString &name, quint16 lowest,
                    quint16 *value, QString *error);

// A whole number from least to most.
bool ReadWholeNumberOption(const QCommandLineParser &parser, const QString &name, int least,
                           int most, int *value, QString *error);
// The same rule for the text of option name read from elsewhere (a configuration file).
bool ReadWholeNumberText(const QString &name, const QString &text, qint64 least, qint64 most,
                         qint64 *value, QString *error);

// Seconds above 0, up to most, fractions allowed; held in milliseconds, at least 1.
bool ReadSecondsOption(const QCommandLineParser &parser, const QString &name, double most,
                       std::chrono::milliseconds *value, QString *error);
// The same rule for the text of option name read from elsewhere (a configuration file).
bool ReadSecondsText(const QString &name, const QString &text, double most,
                     std::chrono::milliseconds *value, QString *error);

// A duration as the help texts and messages give it in seconds: "2", "0.5", "30".
QString SecondsText(std::chrono::milliseconds duration);

// Qt's error sentences end in a full stop; ours do not, so that a hint can follow.
QString WithoutFullStop(QString text);
