// The mixer without a sound card: the "no mixer" path that the recording dialog relies on.
#include "AMixer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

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

namespace {

// A device that keeps the values of each control and the writes made to it.
class TFakeMixer : public TMixerDevice {
  public:
    std::map<uint32_t, std::vector<int>> Values;
    std::vector<std::pair<uint32_t, std::vector<int>>> Writes;
    std::vector<int> ReadValues(const TMixerControl& c, int channels) override {
        std::vector<int> v = Values[c.ControlId];
        if (!IsList(c.ControlType)) v.resize(size_t(channels), v.empty() ? 0 : v.back());
        return v;
    }
    void WriteValues(const TMixerControl& c, const std::vector<int>& v) override {
        Writes.push_back({c.ControlId, v});
        Values[c.ControlId] = v;
    }
    static bool IsList(uint32_t type) { return type >= 0x70000000; }
};

TMixerControl Control(uint32_t id, uint32_t type, uint32_t flags = 0) {
    TMixerControl c;
    c.ControlId = id;
    c.ControlType = type;
    c.Flags = flags;
    return c;
}

TMixerConnection Source(int index, uint32_t type, int channels,
                        std::vector<TMixerControl> controls) {
    TMixerConnection c;
    c.Data.Source = index;
    c.Data.LineId = uint32_t(100 + index);
    c.Data.ComponentType = type;
    c.Data.Channels = channels;
    c.Controls.Items = std::move(controls);
    return c;
}

// A capture side with a multiplexer over line (100) and microphone (101), a microphone with
// its own mute (102) and a mono source (103); the multiplexer does not list 102 and 103.
TMixerDestinations Tree() {
    TMixerDestination d;
    d.Data.ComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    d.Data.Channels = 2;
    TMixerControl mux = Control(1, MIXERCONTROL_CONTROLTYPE_MUX, MIXERCONTROL_CONTROLF_UNIFORM);
    mux.Items = 2;
    mux.ItemIds = {100, 101};
    d.Controls.Items = {Control(2, MIXERCONTROL_CONTROLTYPE_VOLUME), mux};
    d.Connections.Items = {
        Source(0, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2,
               {Control(10, MIXERCONTROL_CONTROLTYPE_VOLUME)}),
        Source(1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2,
               {Control(11, MIXERCONTROL_CONTROLTYPE_VOLUME)}),
        Source(2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2,
               {Control(12, MIXERCONTROL_CONTROLTYPE_VOLUME),
                Control(13, MIXERCONTROL_CONTROLTYPE_MUTE)}),
        Source(3, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, 1,
               {Control(14, MIXERCONTROL_CONTROLTYPE_VOLUME)}),
    };
    TMixerDestinations t;
    t.Items.push_back(std::move(d));
    return t;
}

struct TRead {
    int Left = 0, Right = 0, Mute = 0;
    bool Stereo = false, VolDisabled = false, MuteDisabled = false, IsSelect = false;
};
TRead Read(TxAudioMixer& m, int dest, int conn) {
    TRead r;
    EXPECT_TRUE(m.GetVolume(dest, conn, r.Left, r.Right, r.Mute, r.Stereo, r.VolDisabled,
                            r.MuteDisabled, r.IsSelect));
    return r;
}

} // namespace

TEST(TxAudioMixer, VolumeMuteAndMultiplexerRules) {
    TxAudioMixer m;
    auto owned = std::make_unique<TFakeMixer>();
    TFakeMixer& dev = *owned;
    m.UseDevice(std::move(owned), Tree());
    dev.Values = {{1, {1, 0}}, {10, {300, 400}}, {11, {500, 700}}, {13, {0}}, {14, {900}}};

    // A stereo volume, and a mono one whose right is its left.
    TRead r = Read(m, 0, 1);
    EXPECT_EQ(r.Left, 500);
    EXPECT_EQ(r.Right, 700);
    EXPECT_TRUE(r.Stereo);
    EXPECT_FALSE(r.VolDisabled);
    r = Read(m, 0, 3);
    EXPECT_EQ(r.Right, 900);
    EXPECT_FALSE(r.Stereo);
    // Without a mute of its own a source's mute is its selection in the multiplexer.
    EXPECT_EQ(Read(m, 0, 0).Mute, 1);
    r = Read(m, 0, 1);
    EXPECT_EQ(r.Mute, 0);
    EXPECT_TRUE(r.IsSelect);

    // Mute 1 on the microphone of the multiplexer selects it alone.
    EXPECT_TRUE(m.SetVolume(0, 1, -1, -1, 1));
    ASSERT_EQ(dev.Writes.size(), 1u);
    EXPECT_EQ(dev.Writes[0], (std::pair<uint32_t, std::vector<int>>{1, {0, 1}}));
    // A microphone with its own mute: that control, the multiplexer left alone.
    dev.Writes.clear();
    EXPECT_TRUE(m.SetVolume(0, 2, -1, -1, 1));
    EXPECT_EQ(dev.Writes, (std::vector<std::pair<uint32_t, std::vector<int>>>{{13, {1, 1}}}));
    // A source the multiplexer does not list: nothing is written.
    dev.Writes.clear();
    EXPECT_TRUE(m.SetVolume(0, 3, -1, -1, 1));
    EXPECT_TRUE(dev.Writes.empty());
    // Volume with Right -1 takes Left for both channels; the destination's own line.
    EXPECT_TRUE(m.SetVolume(0, -1, 1234, -1, -1));
    EXPECT_EQ(dev.Writes, (std::vector<std::pair<uint32_t, std::vector<int>>>{{2, {1234, 1234}}}));
    // Lines that do not exist.
    int a, b, c;
    bool s, v, mu, i;
    EXPECT_FALSE(m.GetVolume(1, -1, a, b, c, s, v, mu, i));
    EXPECT_FALSE(m.GetVolume(0, 4, a, b, c, s, v, mu, i));
    EXPECT_FALSE(m.SetVolume(0, 9, 1, 1, 1));
}
