#include "app/repaintpacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

RepaintPacer::RepaintPacer(QWidget *window) : QObject(window), m_window(window)
{
    m_sinceLastPaint.setSingleShot(true);
    m_sinceLastPaint.setInterval(IntervalMs);
    connect(&m_sinceLastPaint, &QTimer::timeout, this, &RepaintPacer::handOnHeldRequest);
    m_window->installEventFilter(this);
}

// Qt asks for no further paint while one request is outstanding, so a held request must
// always be handed on: the timer that holds it is the one that ends the interval.
bool RepaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    if (m_sinceLastPaint.isActive()) {
        m_requestHeld = true;
        return true;
    }
    m_sinceLastPaint.start();
    return false;
}

void RepaintPacer::handOnHeldRequest()
{
    if (!std::exchange(m_requestHeld, false))
        return;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
}
