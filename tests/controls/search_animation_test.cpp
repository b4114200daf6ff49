#include "controls/search_animation.h"

#include <gtest/gtest.h>

#include <QTest>

namespace quendal {
namespace {

TEST(SearchAnimation, StandsStillOnTheStopFrame) {
    TSearchAnimation animation;
    EXPECT_FALSE(animation.Playing());
    EXPECT_EQ(animation.Frame(), 23);
    QTest::qWait(3 * TSearchAnimation::kFrameInterval);
    EXPECT_EQ(animation.Frame(), 23);
}

TEST(SearchAnimation, PlayMovesOnWhileEventsAreHandledAndStopGoesBackTo23) {
    TSearchAnimation animation;
    animation.Play();
    EXPECT_TRUE(animation.Playing());
    // The next frame comes with the events handled after an interval, however busy the
    // machine: waited for, not slept for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return animation.Frame() != 23; }, 60000));

    animation.Stop();
    EXPECT_FALSE(animation.Playing());
    EXPECT_EQ(animation.Frame(), 23);
}

TEST(SearchAnimation, StepsWrapAroundAfterTheLastFrame) {
    TSearchAnimation animation;
    std::vector<int> frames;
    for (int i = 0; i < TSearchAnimation::kFrameCount; ++i) {
        animation.Step();
        frames.push_back(animation.Frame());
    }
    EXPECT_EQ(frames.front(), 24);
    EXPECT_EQ(frames[TSearchAnimation::kFrameCount - 23 - 2], TSearchAnimation::kFrameCount - 1);
    EXPECT_EQ(frames[TSearchAnimation::kFrameCount - 23 - 1], 0);
    EXPECT_EQ(frames.back(), 23);  // a whole round comes back to where it started
}

TEST(SearchAnimation, PaintsDifferentPicturesForDifferentFrames) {
    TSearchAnimation animation;
    animation.resize(48, 50);
    const QImage still = animation.grab().toImage();
    animation.Step();
    const QImage next = animation.grab().toImage();
    EXPECT_NE(still, next);
    animation.Stop();
    EXPECT_EQ(animation.grab().toImage(), still);
}

}  // namespace
}  // namespace quendal
