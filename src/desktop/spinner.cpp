/*
 * A timer advances a step counter and asks for a repaint, and painting derives each tick's opacity
 * from its distance behind that step, so the counter is all the two share. Starting and stopping
 * touch only the timer: a stopped ring keeps its step and goes on from there when started again.
 */
#include "desktop/spinner.h"

#include <QPainter>
#include <QTimerEvent>

namespace {

constexpr int tickCount = 12;
constexpr int tickMilliseconds = 80;

}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

void Spinner::startAnimation() {
    if (!timer_.isActive()) timer_.start(tickMilliseconds, this);
}

void Spinner::stopAnimation() {
    timer_.stop();
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % tickCount;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = qMin(width(), height()) / 2.0;
    const QColor base = palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(radius / 4.5);
    pen.setCapStyle(Qt::RoundCap);
    for (int tick = 0; tick < tickCount; ++tick) {
        // The tick at step_ is opaque; those behind it fade, which reads as a turning motion.
        const int behind = (step_ - tick + tickCount) % tickCount;
        QColor color = base;
        // With 12 ticks the opacity falls by 0.0625 for each one behind, from 1.0 at the current
        // tick to 0.3125 at the eleventh behind.
        color.setAlphaF(1.0 - 0.75 * behind / tickCount);
        pen.setColor(color);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.rotate(360.0 / tickCount);
    }
}
