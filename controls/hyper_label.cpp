/*
 * Turns Qt's pointer and button events into colour changes of the label and, on a release over it,
 * into opening its address. The event overrides use m_inside to pair each entry with one leave
 * before calling the handlers. The text colour lives in the widget's palette, so the handlers
 * share only the saved colour and the two flags.
 */
#include "controls/hyper_label.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>

#include "controls/colours.h"

namespace quendal {

THyperLabel::THyperLabel(QWidget* parent)
    : QLabel(parent),
      m_savedColour(ColourFromBgr(clBlack)),
      m_hyperColour(ColourFromBgr(clBlue)),
      m_pressedColour(ColourFromBgr(clRed)),
      m_opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    // m_savedColour stays black until the first entry saves this navy.
    SetFontColour(ColourFromBgr(clNavy));
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
}

QColor THyperLabel::FontColour() const {
    return palette().color(QPalette::WindowText);
}

void THyperLabel::SetFontColour(const QColor& colour) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

void THyperLabel::CMMouseEnter() {
    // Must come before the colour change and run once per entry: a second call would save the
    // hyper colour, and leaving would then restore that.
    m_savedColour = FontColour();
    SetFontColour(m_pressed ? m_pressedColour : m_hyperColour);
    m_inside = true;
}

void THyperLabel::CMMouseLeave() {
    SetFontColour(m_savedColour);
    m_inside = false;
}

void THyperLabel::MouseDown(QMouseEvent* event) {
    SetFontColour(m_pressedColour);
    m_pressed = true;
    QLabel::mousePressEvent(event);
}

void THyperLabel::MouseUp(QMouseEvent* event) {
    // After a drag outside, m_inside is already false, so the saved colour stays and nothing
    // opens.
    SetFontColour(m_inside ? m_hyperColour : m_savedColour);
    m_pressed = false;
    if (m_inside && !m_url.isEmpty() && m_opener) {
        const QUrl url(m_url);
        if (!m_opener(url)) {
            emit OpenFailed(url);
        }
    }
    QLabel::mouseReleaseEvent(event);
}

// Qt reports entering and leaving once per crossing, except while a button is held: then
// mouseMoveEvent tells the crossings, and the late Leave that Qt sends after a release
// outside must not count again. Hence the guards on m_inside.
void THyperLabel::enterEvent(QEnterEvent* event) {
    if (!m_inside) {
        CMMouseEnter();
    }
    QLabel::enterEvent(event);
}

void THyperLabel::leaveEvent(QEvent* event) {
    if (m_inside) {
        CMMouseLeave();
    }
    QLabel::leaveEvent(event);
}

void THyperLabel::mousePressEvent(QMouseEvent* event) {
    MouseDown(event);
}

void THyperLabel::mouseReleaseEvent(QMouseEvent* event) {
    MouseUp(event);
}

void THyperLabel::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressed) {
        // The label keeps getting moves while a button is held, even beyond its edges, so the
        // position tells whether the pointer is over it.
        const bool over = rect().contains(event->position().toPoint());
        if (over && !m_inside) {
            CMMouseEnter();
        } else if (!over && m_inside) {
            CMMouseLeave();
        }
    }
    QLabel::mouseMoveEvent(event);
}

}  // namespace quendal
