#pragma once

#include "tests/sim/simprocess.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <vector>

// Several telvor-sim processes, each a module of its own name ("m0", "m1", ...), and what
// their transcripts say was asked of them.
class SimulatorSet
{
public:
    // Starts count simulators with the same arguments; false when one did not come up.
    bool start(int count, const QStringList &arguments, const QString &prefix = "m")
    {
        for (int i = 0; i < count; ++i) {
            names.append(prefix + QString::number(i));
            m_sims.push_back(std::make_unique<SimProcess>());
            if (!m_sims.back()->start(arguments)) {
                return false;
            }
        }
        return true;
    }

    SimProcess &sim(int index) { return *m_sims[size_t(index)]; }
    int size() const { return int(m_sims.size()); }

    // "--module NAME=tcp://127.0.0.1:PORT" for each of them, or for those from first on.
    QStringList moduleArguments(int first = 0, int count = -1) const
    {
        QStringList arguments;
        const int last = count < 0 ? int(m_sims.size()) : first + count;
        for (int i = first; i < last; ++i) {
            arguments << "--module"
                      << QStringLiteral("%1=tcp://127.0.0.1:%2")
                             .arg(names[i])
                             .arg(m_sims[size_t(i)]->tcpPort);
        }
        return arguments;
    }

    // How often the simulator was asked to send to each number.
    static QHash<QString, int> RequestsByNumber(const QStringList &transcript)
    {
        static const QRegularExpression request(QStringLiteral(" request number=\"(\\d+)\""));
        QHash<QString, int> counts;
        for (const QString &line : transcript) {
            const QRegularExpressionMatch match = request.match(line);
            if (match.hasMatch()) {
                ++counts[match.captured(1)];
            }
        }
        return counts;
    }

    // The same across every simulator of the set.
    QHash<QString, int> requestsByNumber() const
    {
        QHash<QString, int> all;
        for (const auto &sim : m_sims) {
            const QHash<QString, int> one = RequestsByNumber(sim->lines());
            for (auto it = one.cbegin(); it != one.cend(); ++it) {
                all[it.key()] += it.value();
            }
        }
        return all;
    }

    // The requests each simulator had, in the set's order.
    QList<int> requestCounts() const
    {
        QList<int> counts;
        for (const auto &sim : m_sims) {
            counts.append(int(sim->countLines(QStringLiteral(" request number="))));
        }
        return counts;
    }

    QStringList names;

private:
    std::vector<std::unique_ptr<SimProcess>> m_sims;
};
