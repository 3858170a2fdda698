// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/spinner.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
// Draws a ring of fading spokes that turns one spoke per tick, a full turn in 12 × 80 = 960 ms.
// The timer runs from showEvent() to hideEvent(), so a hidden spinner costs no ticks; each tick
// advances m_phase and requests a repaint.
constexpr int kSpokes = 12;
constexpr int kStepMilliseconds = 80;
}  // namespace

Spinner::Spinner(QWidget* parent, int diameter) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = width() / 2.0;
    painter.translate(radius, radius);
    QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // The newest spoke is darkest; the ones behind it fade out.
        const int age = (m_phase - i + kSpokes) % kSpokes;
        // Age 0 is opaque and age 11 keeps 1 - 0.75 = 0.25. Adding kSpokes above avoids a negative
        // remainder: in phase 0, spoke 1 has age 11.
        ink.setAlphaF(float(1.0 - 0.75 * age / (kSpokes - 1)));
        painter.setPen(QPen(ink, radius * 0.16, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.48), QPointF(0, -radius * 0.88));
        painter.rotate(360.0 / kSpokes);
    }
}

void Spinner::showEvent(QShowEvent*) {
    m_timer.start(kStepMilliseconds, this);
}

void Spinner::hideEvent(QHideEvent*) {
    m_timer.stop();
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QWidget::timerEvent(event);
    m_phase = (m_phase + 1) % kSpokes;
    update();
}
