// The busy animation beside the run buttons: a magnifying glass circling over a sheet of
// paper, drawn frame by frame by the widget itself.
#pragma once

#include <QTimer>
#include <QWidget>

namespace quendal {

// Shows kStopFrame while stopped; Play() steps through the kFrameCount frames in a loop
// (one step per kFrameInterval milliseconds, on the event loop, so it only moves while
// events are handled); Stop() goes back to kStopFrame. Play() while playing and Stop()
// while stopped change nothing.
class TSearchAnimation final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kFrameCount = 32;
    static constexpr int kStopFrame = 23;
    static constexpr int kFrameInterval = 60;

    explicit TSearchAnimation(QWidget* parent = nullptr);
    TSearchAnimation(const TSearchAnimation&) = delete;
    TSearchAnimation& operator=(const TSearchAnimation&) = delete;

    void Play();
    void Stop();
    [[nodiscard]] bool Playing() const { return m_timer.isActive(); }

    // The frame on show, 0 to kFrameCount - 1.
    [[nodiscard]] int Frame() const { return m_frame; }

    // Moves to the next frame (what the timer does).
    void Step();

    [[nodiscard]] QSize sizeHint() const override { return {48, 50}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer m_timer;
    int m_frame = kStopFrame;
};

}  // namespace quendal
