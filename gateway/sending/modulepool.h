#pragma once

// gateway/sending: the modules and what takes each queued message through its life on them.

#include "gateway/sending/messagesender.h"
#include "gateway/sending/modulelink.h"
#include "gateway/sending/modulesettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class Clock;
class StoreThread;

// One module of the gateway: its link and the sender that takes messages through it, one
// request in flight. The module's answers go to its sender; the SMS it receives, to whoever
// keeps them.
class GatewayModule : public QObject
{
    Q_OBJECT
public:
    // The claimer of senderSettings gets the module's name, the sender its rules.
    GatewayModule(const ModuleSettings &settings, StoreThread &store,
                  const MessageSender::Settings &senderSettings, const Clock &clock,
                  QObject *parent = nullptr);

    ModuleLink link;
    MessageSender sender;

signals:
    void incomingArrived(const DeviceReport &report);

private:
    void reportArrived(const DeviceReport &report);
};

// The gateway's modules. Each sender claims the next message due that names no module or
// names its own, whenever its module is free, so a message goes to whichever is free first.
class ModulePool : public QObject
{
    Q_OBJECT
public:
    ModulePool(const QList<ModuleSettings> &modules, StoreThread &store,
               const MessageSender::Settings &senderSettings, const Clock &clock,
               QObject *parent = nullptr);

    const std::vector<std::unique_ptr<GatewayModule>> &modules() const { return m_modules; }
    // A message may be due: every sender looks.
    void wake();
    // False (with the reason in error) when a module's link cannot be opened.
    bool start(QString *error);
    // Every sender stops; allStopped() once none awaits an answer; then the links close.
    void stop();

signals:
    void allStopped();

private:
    std::vector<std::unique_ptr<GatewayModule>> m_modules;
    size_t m_stopped = 0;
};
