#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

// Paints a window at most once every IntervalMs, without losing a change. Every change of a
// widget asks its window for a paint (Qt's update request, one at a time); a request that
// comes within the interval after the last paint is held and handed on when the interval
// ends, so whatever changed meanwhile is painted then, all of it at once. Updates are never
// disabled and nothing that asked for a paint is forgotten: a key, a click or a burst of
// log lines are all painted within one interval. Exposures from the window system are
// painted at once, as always.
class RepaintPacer : public QObject
{
    Q_OBJECT
public:
    explicit RepaintPacer(QWidget *window);

    static constexpr int IntervalMs = 16;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handOnHeldRequest();

    QWidget *m_window = nullptr;
    QTimer m_sinceLastPaint;
    bool m_requestHeld = false;
};
