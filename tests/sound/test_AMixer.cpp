// The mixer without a sound card: the "no mixer" path that the recording dialog relies on.
#include "AMixer.h"

#include <gtest/gtest.h>

TEST(TxAudioMixer, WithoutACardTheTreeIsEmpty) {
    TxAudioMixer m;
    if (m.MixerCount() > 0) GTEST_SKIP() << "this computer has a sound card";
    EXPECT_EQ(m.MixerId(), -1);
    EXPECT_EQ(m.Destinations().Count(), 0);
    m.SetMixerId(0);
    EXPECT_EQ(m.MixerId(), -1);
    int left = 5, right = 5, mute = 5;
    bool stereo = true, volDisabled = false, muteDisabled = false, isSelect = true;
    EXPECT_FALSE(
        m.GetVolume(0, -1, left, right, mute, stereo, volDisabled, muteDisabled, isSelect));
    EXPECT_EQ(left, -1);
    EXPECT_EQ(mute, -1);
    EXPECT_FALSE(stereo);
    EXPECT_TRUE(volDisabled);
    EXPECT_FALSE(m.SetVolume(0, 0, 100, 100, 1));
}
