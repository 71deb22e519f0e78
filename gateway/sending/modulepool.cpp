/*
 * Builds a link and a sender for each configured module and joins them: what the link reads goes
 * back to the sender as an answer, or out as an incoming SMS. Shutdown takes two steps: stop()
 * asks only the senders, and the links close when the last sender has reported that it stopped, so
 * an answer still awaited can arrive.
 */
#include "gateway/sending/modulepool.h"

#include <algorithm>

namespace {

MessageSender::Settings ForModule(MessageSender::Settings settings, const ModuleSettings &module)
{
    // The settings came by value, so the name and rules written here touch this module's copy
    // alone.
    settings.claimer.module = module.name;
    settings.rules = module.rules;
    return settings;
}

} // namespace

// The sender is built with the link, so link must stay declared before sender in the class:
// members are built in that order and destroyed in reverse.
GatewayModule::GatewayModule(const ModuleSettings &settings, StoreThread &store,
                             const MessageSender::Settings &senderSettings, const Clock &clock,
                             QObject *parent)
    : QObject(parent), link(settings.name, settings.link, clock),
      sender(store, link, ForModule(senderSettings, settings), clock)
{
    connect(&link, &ModuleLink::reportArrived, this, &GatewayModule::reportArrived);
}

void GatewayModule::reportArrived(const DeviceReport &report)
{
    switch (report.Kind) {
    case ReportKind::IncomingMessage:
        emit incomingArrived(report);
        break;
    case ReportKind::SendSucceeded:
    case ReportKind::SendFailed:
        sender.answer(report);
        break;
    case ReportKind::OtherReport:
        // The link says what it makes of these; it hands on none.
        break;
    }
}

ModulePool::ModulePool(const QList<ModuleSettings> &modules, StoreThread &store,
                       const MessageSender::Settings &senderSettings, const Clock &clock,
                       QObject *parent)
    : QObject(parent)
{
    for (const ModuleSettings &settings : modules) {
        m_modules.push_back(
            std::make_unique<GatewayModule>(settings, store, senderSettings, clock));
        connect(&m_modules.back()->sender, &MessageSender::stopped, this, [this] {
            // m_stopped counts the stops of all modules together: with three, the first two return
            // here and the third closes every link before allStopped() goes out.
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
