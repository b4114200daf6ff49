// A text label that shows a web address: it lights up under the pointer, changes colour
// while a mouse button is held on it, and opens its address when a button is released
// over it.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>

#include <functional>

namespace quendal {

// Colour rules, with "font colour" the colour the text is drawn in:
// - pointer enters: the font colour is saved; the font colour becomes PressedColour while a
//   button is held on the label, HyperColour otherwise;
// - pointer leaves: the saved colour comes back;
// - any button down: PressedColour;
// - any button up: HyperColour when the pointer is over the label (and then URL opens,
//   unless it is empty), the saved colour otherwise.
// So a double click opens the address twice, and a press that is released outside the
// label opens nothing. When the address cannot be opened (no browser could be started),
// OpenFailed tells so. Dragging out of and back into the label while a button is held
// counts as leaving and entering. Setting HyperColour, PressedColour or URL only stores
// the value: the text changes colour at the next pointer or button event.
// Defaults: HyperColour clBlue, PressedColour clRed, font colour clNavy, underlined, the
// hand cursor, URL empty, saved colour black.
class THyperLabel final : public QLabel {
    Q_OBJECT

  public:
    // Opens an address, true when it did; the default hands it to the desktop's web
    // browser (QDesktopServices::openUrl).
    using Opener = std::function<bool(const QUrl&)>;

    explicit THyperLabel(QWidget* parent = nullptr);
    THyperLabel(const THyperLabel&) = delete;
    THyperLabel& operator=(const THyperLabel&) = delete;

    [[nodiscard]] QColor HyperColour() const { return m_hyperColour; }
    void SetHyperColour(const QColor& colour) { m_hyperColour = colour; }

    [[nodiscard]] QColor PressedColour() const { return m_pressedColour; }
    void SetPressedColour(const QColor& colour) { m_pressedColour = colour; }

    [[nodiscard]] QString URL() const { return m_url; }
    void SetURL(const QString& url) { m_url = url; }

    // The colour the text is drawn in now.
    [[nodiscard]] QColor FontColour() const;
    void SetFontColour(const QColor& colour);

    [[nodiscard]] bool Pressed() const { return m_pressed; }
    [[nodiscard]] bool Inside() const { return m_inside; }

    // Replaces the way the address is opened (tests count the calls this way).
    void SetOpener(Opener opener) { m_opener = std::move(opener); }

    // The four handlers of the colour rules above; the Qt events below call them.
    void CMMouseEnter();
    void CMMouseLeave();
    void MouseDown(QMouseEvent* event);
    void MouseUp(QMouseEvent* event);

  signals:
    // The opener could not open `url`.
    void OpenFailed(const QUrl& url);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QColor m_savedColour;
    QColor m_hyperColour;
    QColor m_pressedColour;
    QString m_url;
    bool m_pressed = false;
    bool m_inside = false;
    Opener m_opener;
};

}  // namespace quendal
