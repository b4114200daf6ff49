/*
 * Advances a frame number on a timer and draws the picture for that number afresh at each paint.
 * Step and Stop only change the number and ask for a repaint; the drawing follows in paintEvent.
 * The glass goes over the sheet, both in 48 x 50 coordinates scaled to the widget.
 */
#include "controls/search_animation.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace quendal {
namespace {

// The sheet of paper, in a 48 x 50 box: a page with a folded corner and lines of text.
void PaintSheet(QPainter& painter) {
    const QRectF page(9.5, 5.5, 27, 36);
    constexpr qreal fold = 8;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    painter.setPen(QPen(QColor(0x55, 0x5F, 0x6E), 1));
    painter.setBrush(Qt::white);
    painter.drawPath(outline);

    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    painter.setBrush(QColor(0xDD, 0xE3, 0xEA));
    painter.drawPath(corner);

    painter.setPen(QPen(QColor(0x9A, 0xA8, 0xB8), 1.5));
    for (int line = 0; line < 6; ++line) {
        const qreal y = page.top() + 13 + line * 4;
        const qreal right = page.right() - (line % 3 == 2 ? 11 : 5);
        painter.drawLine(QPointF(page.left() + 4, y), QPointF(right, y));
    }
}

// The magnifying glass with its lens centred on `centre`.
void PaintGlass(QPainter& painter, QPointF centre) {
    constexpr qreal radius = 7;
    // 0.72 * 7 is 5.04 each way, about 7.1 from the centre, so the handle starts at the rim.
    const QPointF handleStart = centre + QPointF(radius * 0.72, radius * 0.72);
    painter.setPen(QPen(QColor(0x6B, 0x3E, 0x1F), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(handleStart, handleStart + QPointF(6, 6));
    painter.setPen(QPen(QColor(0x2F, 0x3B, 0x4C), 2));
    painter.setBrush(QColor(0xBF, 0xE3, 0xFF, 150));
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(QPen(QColor(255, 255, 255, 210), 1.5));
    // Qt takes arc angles in sixteenths of a degree, anticlockwise from three o'clock: this glint
    // spans 100 to 170 degrees, at the upper left.
    painter.drawArc(QRectF(centre.x() - 4, centre.y() - 4, 8, 8), 100 * 16, 70 * 16);
}

}  // namespace

TSearchAnimation::TSearchAnimation(QWidget* parent) : QWidget(parent) {
    m_timer.setInterval(kFrameInterval);
    connect(&m_timer, &QTimer::timeout, this, &TSearchAnimation::Step);
}

void TSearchAnimation::Play() {
    // Starting a running timer restarts its interval, so repeated calls could hold back the next
    // frame.
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void TSearchAnimation::Stop() {
    m_timer.stop();
    m_frame = kStopFrame;
    update();
}

void TSearchAnimation::Step() {
    m_frame = (m_frame + 1) % kFrameCount;
    update();
}

void TSearchAnimation::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width() / 48.0, height() / 50.0);
    PaintSheet(painter);
    const double angle = 2 * std::numbers::pi * m_frame / kFrameCount;
    // y grows downwards, so the glass circles clockwise: frame 0 centres it at (32, 24), frame 8
    // at (23, 33).
    PaintGlass(painter, QPointF(23 + 9 * std::cos(angle), 24 + 9 * std::sin(angle)));
}

}  // namespace quendal
