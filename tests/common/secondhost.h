#pragma once

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// A second host for a test: a network namespace of its own, joined to the test's namespace by
// a veth pair, so that a server started in it (through enter()) is reached across a link that
// the test can silence() as a dead switch would: every packet dropped, none refused. The
// namespace is held by a process of its own (cat, reading the pipe from the test), so it ends
// with the test however the test ends, and nothing of it is left on the machine; the veth pair
// goes with it. Its two addresses are a /30 of 198.18.0.0/15, the block set aside for testing
// network devices, which no LAN uses, and exist only in namespaces the test run made: the
// test's own namespace must have nothing but loopback (scripts/loopback-only), never be the
// machine's.
class SecondHost
{
public:
    static constexpr int WaitMs = 10000;

    // Why the host cannot be made here; empty when it can.
    static QString unavailableReason()
    {
        if (::geteuid() != 0) {
            return QStringLiteral("a second host needs root (a network namespace, a veth pair)");
        }
        if (const QString other = otherInterface(); !other.isEmpty()) {
            return QStringLiteral("the test's network namespace has more than loopback (%1), so "
                                  "the veth pair would join that network; run the test through "
                                  "scripts/loopback-only")
                .arg(other);
        }
        for (const char *tool : {"ip", "unshare", "nsenter", "nft"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                return QStringLiteral("no %1 (scripts/setup installs iproute2, util-linux and "
                                      "nftables)")
                    .arg(QLatin1String(tool));
            }
        }
        return {};
    }

    SecondHost()
    {
        // A /30 of its own per test process, so that two runs side by side do not collide.
        const quint32 subnet = QHostAddress(QStringLiteral("198.18.0.0")).toIPv4Address() +
                               quint32(::getpid() % 32768) * 4;
        m_localAddress = QHostAddress(subnet + 1).toString();
        m_address = QHostAddress(subnet + 2).toString();
        m_localLink = QLatin1String(LinkPrefix) + QString::number(::getpid());
    }
    SecondHost(const SecondHost &) = delete;
    SecondHost &operator=(const SecondHost &) = delete;
    ~SecondHost()
    {
        if (m_holder.state() == QProcess::NotRunning) {
            return;
        }
        run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), m_localLink});
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(WaitMs)) {
            m_holder.kill();
            m_holder.waitForFinished(WaitMs);
        }
    }

    // Makes the namespace and the link, both ends up; false and errorText() when that fails.
    bool start()
    {
        m_holder.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("cat")});
        if (!m_holder.waitForStarted(WaitMs) ||
            !QTest::qWaitFor(
                [this] {
                    return namespaceInode(QString::number(m_holder.processId())) !=
                           namespaceInode(QStringLiteral("self"));
                },
                WaitMs)) {
            return fail(QStringLiteral("unshare --net did not make a namespace"));
        }
        const QString link = QStringLiteral("veth0");
        return run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                    m_localLink, QStringLiteral("type"), QStringLiteral("veth"),
                    QStringLiteral("peer"), QStringLiteral("name"), link, QStringLiteral("netns"),
                    namespaceFile()}) &&
               run({QStringLiteral("ip"), QStringLiteral("address"), QStringLiteral("add"),
                    m_localAddress + QStringLiteral("/30"), QStringLiteral("dev"), m_localLink}) &&
               run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                    m_localLink, QStringLiteral("up")}) &&
               run(enter() + QStringList{QStringLiteral("ip"), QStringLiteral("address"),
                                         QStringLiteral("add"), m_address + QStringLiteral("/30"),
                                         QStringLiteral("dev"), link}) &&
               run(enter() + QStringList{QStringLiteral("ip"), QStringLiteral("link"),
                                         QStringLiteral("set"), link, QStringLiteral("up")}) &&
               run(enter() + QStringList{QStringLiteral("ip"), QStringLiteral("link"),
                                         QStringLiteral("set"), QStringLiteral("lo"),
                                         QStringLiteral("up")});
    }

    // The command prefix that runs a program in the second host.
    QStringList enter() const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--net=") + namespaceFile()};
    }

    // The second host's address on the link.
    QString address() const { return m_address; }

    // On: the second host drops every packet that comes in or goes out on its link, so that
    // its peers hear nothing, not even a refusal. Off: the link carries packets again.
    bool silence(bool on)
    {
        if (!on) {
            return run(enter() + QStringList{QStringLiteral("nft"), QStringLiteral("delete"),
                                             QStringLiteral("table"), QStringLiteral("inet"),
                                             QStringLiteral("silence")});
        }
        return run(
            enter() + QStringList{QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")},
            "table inet silence {\n"
            "    chain incoming {\n"
            "        type filter hook input priority 0; policy accept;\n"
            "        iifname \"veth0\" drop\n"
            "    }\n"
            "    chain outgoing {\n"
            "        type filter hook output priority 0; policy accept;\n"
            "        oifname \"veth0\" drop\n"
            "    }\n"
            "}\n");
    }

    QString errorText() const { return m_error; }

private:
    // An interface of the test's namespace that is neither loopback nor a second host's link:
    // a sign that the namespace is the machine's, or one joined to it.
    static QString otherInterface()
    {
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack) &&
                !interface.name().startsWith(QLatin1String(LinkPrefix))) {
                return interface.name();
            }
        }
        return {};
    }

    static constexpr const char *LinkPrefix = "tvhost";

    // The identity of a process's network namespace; 0 when it cannot be read.
    static ino_t namespaceInode(const QString &process)
    {
        struct stat status
        {
        };
        const QByteArray path = QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(process));
        return ::stat(path.constData(), &status) == 0 ? status.st_ino : 0;
    }

    QString namespaceFile() const
    {
        return QStringLiteral("/proc/%1/ns/net").arg(m_holder.processId());
    }

    bool run(const QStringList &command, const QByteArray &input = {})
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.constFirst(), command.mid(1));
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(WaitMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            return fail(command.join(u' ') + QStringLiteral(": ") +
                        QString::fromLocal8Bit(process.readAll()));
        }
        return true;
    }

    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }

    QString m_address;
    QString m_localAddress;
    QString m_localLink;
    QString m_error;
    QProcess m_holder;
};
