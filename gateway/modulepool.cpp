/*
 * Runs several modules side by side, each a link paired with the sender that works through it.
 * Starting and waking go to each module in list order. Stopping takes two steps: stop() asks only
 * the senders, and the links close once the last sender has reported back.
 */
#include "gateway/modulepool.h"

#include <algorithm>

GatewayModule::GatewayModule(const ModuleSettings &settings, Outbox &outbox,
                             const MessageSender::Settings &senderSettings)
    : link(settings.name, settings.link), sender(outbox, link, senderSettings)
{}

ModulePool::ModulePool(const QList<ModuleSettings> &modules, Outbox &outbox,
                       const MessageSender::Settings &senderSettings, QObject *parent)
    : QObject(parent)
{
    for (const ModuleSettings &settings : modules) {
        // Held by pointer, so that a module's address stays the same as the list grows; the
        // connection below and the sender's use of its link rely on that.
        m_modules.push_back(std::make_unique<GatewayModule>(settings, outbox, senderSettings));
        connect(&m_modules.back()->sender, &MessageSender::stopped, this, [this] {
            // With three modules the first two reports return here and the third goes on. Until
            // then the links stay open for answers still awaited.
            if (++m_stopped < m_modules.size()) {
                return;
            }
            for (const auto &module : m_modules) {
                module->link.stop();
            }
            emit allStopped();
        });
    }
}

bool ModulePool::contains(const QString &name) const
{
    return std::any_of(m_modules.cbegin(), m_modules.cend(),
                       [&](const auto &module) { return module->link.name() == name; });
}

bool ModulePool::anyUp() const
{
    return std::any_of(m_modules.cbegin(), m_modules.cend(),
                       [](const auto &module) { return module->link.isUp(); });
}

void ModulePool::wake()
{
    for (const auto &module : m_modules) {
        module->sender.wake();
    }
}

bool ModulePool::start(QString *error)
{
    for (const auto &module : m_modules) {
        QString why;
        // The first failure ends the start; links started before it are not stopped here.
        if (!module->link.start(&why)) {
            *error = QStringLiteral("%1: %2").arg(module->link.name(), why);
            return false;
        }
    }
    return true;
}

void ModulePool::stop()
{
    for (const auto &module : m_modules) {
        module->sender.stop();
    }
}
