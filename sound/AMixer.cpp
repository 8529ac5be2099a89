/*
 * Presents each ALSA sound card's simple mixer as a tree with one capture destination, and reads
 * and writes its volume, mute and capture-source selection. The constructor counts the cards and
 * SetMixerId opens one. TMixer owns the handle and its socket notifiers, ReadTree builds the
 * destination with its connections and controls, each control pointing at its element, and
 * TAlsaMixerDevice turns control values into element calls. GetVolume and SetVolume use a line's
 * first volume and mute controls; for a source without a switch they fall back to the
 * destination's list control. Element value changes come back through ElementCallback and
 * ElementChanged as OnControlChange calls.
 */
#include "AMixer.h"

#include "MediaPlayer.h"
#include "SysUtils.h"

#include <QSocketNotifier>
#include <alsa/asoundlib.h>

#include <algorithm>

namespace {

// The tree keeps each element as an untyped pointer; this turns it back into the ALSA element, so
// it holds only for controls bound by ReadTree.
snd_mixer_elem_t* Elem(const TMixerControl& c) {
    return static_cast<snd_mixer_elem_t*>(c.Element);
}

// Value index 0 is the left channel and 1 the right. WriteValues caps its loops at 2, and
// ReadValues gets its channel counts from ChannelCount, which gives 1 or 2.
const snd_mixer_selem_channel_id_t Channel[2] = {SND_MIXER_SCHN_FRONT_LEFT,
                                                 SND_MIXER_SCHN_FRONT_RIGHT};

// A capture side that is mono counts as one channel; anything else counts as the two front
// channels.
int ChannelCount(snd_mixer_elem_t* e) {
    return snd_mixer_selem_is_capture_mono(e) ? 1 : 2;
}

// The simple mixer's elements as the controls of the tree.
class TAlsaMixerDevice : public TMixerDevice {
  public:
    std::vector<int> ReadValues(const TMixerControl& c, int channels) override;
    void WriteValues(const TMixerControl& c, const std::vector<int>& v) override;
};

// Volumes come back scaled to 0..65535, switches come back inverted into mute flags, and an
// enumeration comes back as one 0/1 value per item.
std::vector<int> TAlsaMixerDevice::ReadValues(const TMixerControl& c, int channels) {
    snd_mixer_elem_t* e = Elem(c);
    std::vector<int> v;
    if (c.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
        long lo = 0, hi = 0;
        snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
        for (int ch = 0; ch < channels; ++ch) {
            long x = lo;
            snd_mixer_selem_get_capture_volume(e, Channel[ch], &x);
            // Scales the element's range to 0..65535: with lo 0 and hi 31, a raw 15 gives
            // 15*65535/31 = 31710 and 31 gives 65535. An empty range reads as 0, and x starts at
            // lo, so a read that sets nothing also gives 0.
            v.push_back(hi > lo ? int((x - lo) * 65535 / (hi - lo)) : 0);
        }
    } else if (c.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE) {
        for (int ch = 0; ch < channels; ++ch) {
            int on = 1;
            snd_mixer_selem_get_capture_switch(e, Channel[ch], &on);
            // A capture switch that is on means the channel records, so on maps to mute 0 and off
            // maps to mute 1.
            v.push_back(on ? 0 : 1);
        }
    } else {
        // Only the left channel's item is read, and the channels argument is ignored. The result
        // has c.Items entries with a 1 at the current item, or no 1 if no index matches.
        unsigned item = 0;
        snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item);
        for (int i = 0; i < c.Items; ++i)
            v.push_back(unsigned(i) == item ? 1 : 0);
    }
    return v;
}

// An empty vector writes nothing, and values after the second are ignored.
void TAlsaMixerDevice::WriteValues(const TMixerControl& c, const std::vector<int>& v) {
    snd_mixer_elem_t* e = Elem(c);
    if (v.empty()) return;
    if (c.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
        long lo = 0, hi = 0;
        snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
        // Reverses the read scaling after clamping: 32768 on a 0..31 range writes 32768*31/65535 =
        // 15. A single value sets only the left channel.
        for (size_t ch = 0; ch < v.size() && ch < 2; ++ch)
            snd_mixer_selem_set_capture_volume(
                e, Channel[ch], lo + long(std::clamp(v[ch], 0, 65535)) * (hi - lo) / 65535);
    } else if (c.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE) {
        // A nonzero mute turns the capture switch off.
        for (size_t ch = 0; ch < v.size() && ch < 2; ++ch)
            snd_mixer_selem_set_capture_switch(e, Channel[ch], v[ch] ? 0 : 1);
    } else {
        // A multiplexer selects one source: the first item set.
        const auto it = std::find(v.begin(), v.end(), 1);
        // With no item set to 1, the selection is left as it is.
        if (it != v.end())
            snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_MONO, unsigned(it - v.begin()));
    }
}

// True for any control type in the list class range, which holds both MUX and MIXER.
bool IsList(uint32_t type) {
    return type >= MIXERCONTROL_CT_CLASS_LIST_FIRST && type <= MIXERCONTROL_CT_CLASS_LIST_LAST;
}

} // namespace

// Owns the open mixer handle and the notifiers that watch its poll descriptors. The destructor
// deletes the notifiers before it closes the handle whose descriptors they watch.
struct TxAudioMixer::TMixer {
    snd_mixer_t* Handle = nullptr;
    std::vector<QSocketNotifier*> Notifiers;
    ~TMixer() {
        for (QSocketNotifier* n : Notifiers)
            delete n;
        if (Handle) snd_mixer_close(Handle);
    }
};

TxAudioMixer::TxAudioMixer(QObject* owner) : QObject(owner) {
    RouteAlsaErrorsToLog();
    int card = -1;
    // snd_card_next walks card numbers starting from -1 and ends with a negative number, so
    // FMixerCount becomes the number of cards present. If there is at least one, the first card is
    // opened at once.
    while (snd_card_next(&card) == 0 && card >= 0)
        ++FMixerCount;
    if (FMixerCount > 0) SetMixerId(0);
}

TxAudioMixer::~TxAudioMixer() {
    CloseMixer();
}

void TxAudioMixer::CloseMixer() {
    // FMixerId is reset only when something was open. Resetting FMixer closes the handle and its
    // notifiers. The tree is cleared as well, because its controls point at elements of that
    // handle.
    if (FMixer || FDevice) FMixerId = -1;
    FMixer.reset();
    FDevice.reset();
    FDestinations = TMixerDestinations();
}

void TxAudioMixer::UseDevice(std::unique_ptr<TMixerDevice> device, TMixerDestinations tree) {
    // CloseMixer runs first so no card stays open. FMixerId is left at -1, and because FMixer is
    // null, ElementChanged sends no notices for this tree.
    CloseMixer();
    FDevice = std::move(device);
    FDestinations = std::move(tree);
    NumberOfLine = FDestinations.Count();
}

void TxAudioMixer::SetMixerId(int n) {
    if (n < 0 || n >= FMixerCount) return;
    CloseMixer();
    // The n-th card that answers.
    int card = -1;
    // The card number is fetched before i < n is checked, so the loop advances n+1 times: n 0
    // stops at the first card and n 1 at the second.
    for (int i = 0; snd_card_next(&card) == 0 && card >= 0 && i < n; ++i) {
    }
    // A card that has gone since the count leaves the mixer closed.
    if (card < 0) return;
    const std::string name = "hw:" + std::to_string(card);
    auto m = std::make_unique<TMixer>();
    // On any failure below, m's destructor closes the handle if one was opened, and the mixer
    // stays closed with FMixerId -1.
    if (snd_mixer_open(&m->Handle, 0) < 0) return;
    if (snd_mixer_attach(m->Handle, name.c_str()) < 0 ||
        snd_mixer_selem_register(m->Handle, nullptr, nullptr) < 0 || snd_mixer_load(m->Handle) < 0)
        return;
    FMixer = std::move(m);
    FDevice = std::make_unique<TAlsaMixerDevice>();
    FMixerId = n;
    // ALSA allocates the name string; it is freed here after being copied.
    char* cardName = nullptr;
    if (snd_card_get_name(card, &cardName) == 0 && cardName) {
        ProductName = cardName;
        free(cardName);
    }
    Manufacturer = IntToStr(card) + " = Unknown";
    ProductId = uint16_t(card);
    // ReadTree needs FMixer to be set, because it walks FMixer->Handle and binds each element's
    // callback to this object.
    ReadTree();
    NumberOfLine = FDestinations.Count();

    // Change notices of the device.
    std::vector<pollfd> fds(size_t(std::max(snd_mixer_poll_descriptors_count(FMixer->Handle), 0)));
    // One read notifier is made per poll descriptor. They have no Qt parent, and TMixer deletes
    // them.
    const int count = snd_mixer_poll_descriptors(FMixer->Handle, fds.data(), unsigned(fds.size()));
    for (int i = 0; i < count; ++i) {
        auto* sn = new QSocketNotifier(fds[i].fd, QSocketNotifier::Read);
        // Handling events runs the element callbacks set in ReadTree, which end in ElementChanged.
        // The FMixer check covers a notice that arrives after close.
        connect(sn, &QSocketNotifier::activated, this, [this] {
            if (FMixer) snd_mixer_handle_events(FMixer->Handle);
        });
        FMixer->Notifiers.push_back(sn);
    }
}

// Builds a single destination named Capture. Inactive elements are skipped, and the first capture
// enumeration becomes the destination's multiplexer. An element named Capture supplies the
// destination's own controls, and every other element with a capture volume or switch becomes a
// source line, in the order found.
void TxAudioMixer::ReadTree() {
    TMixerDestination dest;
    dest.Data.Destination = 0;
    dest.Data.LineId = 0xFFFF;
    dest.Data.ComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    dest.Data.ShortName = dest.Data.Name = "Capture";
    uint32_t controlId = 0;
    TMixerControl* mux = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(FMixer->Handle); e;
         e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        const std::string name = snd_mixer_selem_get_name(e);
        // ControlId counts up across every control of the tree, so each id is unique within the
        // open mixer. The element's private pointer is set to this mixer, which ElementCallback
        // uses to find it.
        auto bind = [&](TMixerControls& controls, uint32_t type, int items) {
            TMixerControl c;
            c.ControlId = controlId++;
            c.ControlType = type;
            c.Items = items;
            c.Element = e;
            // A list control is uniform. So is a mono volume or switch, which then reads and
            // writes a single value.
            if (items > 0) c.Flags |= MIXERCONTROL_CONTROLF_UNIFORM;
            if (type != MIXERCONTROL_CONTROLTYPE_MUX && ChannelCount(e) == 1)
                c.Flags |= MIXERCONTROL_CONTROLF_UNIFORM;
            controls.Items.push_back(c);
            snd_mixer_elem_set_callback_private(e, this);
            snd_mixer_elem_set_callback(e, ElementCallback);
        };
        if (snd_mixer_selem_is_enum_capture(e)) {
            // Later capture enumerations are skipped, so only the first one serves as the
            // multiplexer. Item ids start as 0xFFFFFFFF until names are matched after the walk.
            if (!mux) {
                const int items = snd_mixer_selem_get_enum_items(e);
                bind(dest.Controls, MIXERCONTROL_CONTROLTYPE_MUX, std::max(items, 0));
                mux = &dest.Controls.Items.back();
                mux->ItemIds.assign(size_t(std::max(items, 0)), 0xFFFFFFFF);
            }
            continue;
        }
        const bool volume = snd_mixer_selem_has_capture_volume(e);
        const bool sw = snd_mixer_selem_has_capture_switch(e);
        if (!volume && !sw) continue;
        // The capture master is the destination's own volume and switch.
        const bool master = SameText(name, "Capture");
        // Source and LineId both equal the connection's index, so GetVolume's conn argument and
        // the multiplexer's ItemIds use the same numbers.
        TMixerControls& controls = master ? dest.Controls : [&]() -> TMixerControls& {
            TMixerConnection conn;
            conn.Data.Destination = 0;
            conn.Data.Source = dest.Connections.Count();
            conn.Data.LineId = uint32_t(conn.Data.Source);
            conn.Data.ShortName = conn.Data.Name = name;
            conn.Data.Channels = ChannelCount(e);
            std::string lower = LowerCase(name);
            // The component type comes from the name. 'mic' is checked first, so 'Mic Line' counts
            // as a microphone, and a name with neither word is analog.
            conn.Data.ComponentType =
                lower.find("mic") != std::string::npos    ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE
                : lower.find("line") != std::string::npos ? MIXERLINE_COMPONENTTYPE_SRC_LINE
                                                          : MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
            dest.Connections.Items.push_back(conn);
            return dest.Connections.Items.back().Controls;
        }();
        // The destination's channel count comes from the Capture element; without one it keeps its
        // default.
        if (master) dest.Data.Channels = ChannelCount(e);
        if (volume) bind(controls, MIXERCONTROL_CONTROLTYPE_VOLUME, 0);
        if (sw) bind(controls, MIXERCONTROL_CONTROLTYPE_MUTE, 0);
    }
    // The multiplexer's items name the sources they select.
    if (mux) {
        snd_mixer_elem_t* e = Elem(*mux);
        for (int i = 0; i < mux->Items; ++i) {
            char text[64] = {};
            snd_mixer_selem_get_enum_item_name(e, unsigned(i), sizeof text, text);
            // An item matches a source whose name begins with the item text, compared by SameText:
            // item 'Mic' matches a source named 'Mic Boost'. Empty text matches nothing, and when
            // several sources match, the last one in order keeps the item.
            for (const TMixerConnection& c : dest.Connections.Items)
                if (SameText(c.Data.Name.substr(0, std::string(text).size()), text) && *text)
                    mux->ItemIds[size_t(i)] = c.Data.LineId;
        }
    }
    // Counts are filled in only after the walk, since controls keep being bound until its end.
    for (TMixerConnection& c : dest.Connections.Items)
        c.Data.ControlCount = c.Controls.Count();
    dest.Data.ControlCount = dest.Controls.Count();
    dest.Data.Connections = dest.Connections.Count();
    // A card with no capture controls leaves the tree empty, and NumberOfLine becomes 0.
    if (dest.Data.ControlCount > 0 || dest.Data.Connections > 0)
        FDestinations.Items.push_back(std::move(dest));
}

bool TxAudioMixer::GetVolume(int dest, int conn, int& left, int& right, int& mute, bool& stereo,
                             bool& volDisabled, bool& muteDisabled, bool& isSelect) {
    // Every output starts as unknown or disabled, so a line without a control of some kind reports
    // -1 for it and still returns true.
    left = right = mute = -1;
    stereo = false;
    volDisabled = muteDisabled = true;
    isSelect = false;
    const TMixerDestination* d = FDestinations.Get(dest);
    if (!d) return false;
    const TMixerConnection* c = conn == -1 ? nullptr : d->Connections.Get(conn);
    if (conn != -1 && !c) return false;
    const TMixerLine& line = c ? c->Data : d->Data;
    const TMixerControls& controls = c ? c->Controls : d->Controls;
    for (const TMixerControl& ctl : controls.Items) {
        // The loop stops once both a volume and a mute have been found. Only the first usable
        // control of each kind counts, and MULTIPLE controls are never read.
        if (left != -1 && mute != -1) break;
        if (ctl.Flags & MIXERCONTROL_CONTROLF_MULTIPLE) continue;
        // A uniform control reads one value; any other control reads one value per channel of the
        // line.
        const int channels = ctl.Flags & MIXERCONTROL_CONTROLF_UNIFORM ? 1 : line.Channels;
        if (ctl.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && left == -1) {
            const std::vector<int> v = FDevice->ReadValues(ctl, channels);
            // Fewer values than channels means the read failed, and the next volume control is
            // tried.
            if (v.size() < size_t(std::max(channels, 1))) continue; // a failed read
            volDisabled = ctl.Flags & MIXERCONTROL_CONTROLF_DISABLED;
            left = v[0];
            right = channels < 2 ? left : v[1];
            stereo = channels >= 2;
        } else if (ctl.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE && mute == -1) {
            const std::vector<int> v = FDevice->ReadValues(ctl, channels);
            if (v.empty()) continue;
            muteDisabled = ctl.Flags & MIXERCONTROL_CONTROLF_DISABLED;
            mute = v[0] != 0 ? 1 : 0;
        }
    }
    // A source with no mute control of its own reports whether the destination's list control
    // selects it: mute becomes the item's 0/1 value and isSelect becomes true. The channel count
    // of 1 does not matter for the ALSA multiplexer, which returns one value per item.
    if (mute == -1 && c) {
        for (const TMixerControl& ctl : d->Controls.Items) {
            if (!IsList(ctl.ControlType)) continue;
            const auto it = std::find(ctl.ItemIds.begin(), ctl.ItemIds.end(), c->Data.LineId);
            if (it == ctl.ItemIds.end()) continue;
            const std::vector<int> v = FDevice->ReadValues(ctl, 1);
            const size_t item = size_t(it - ctl.ItemIds.begin());
            if (item >= v.size()) continue;
            mute = v[item];
            muteDisabled = ctl.Flags & MIXERCONTROL_CONTROLF_DISABLED;
            isSelect = true;
            break;
        }
    }
    return true;
}

bool TxAudioMixer::SetVolume(int dest, int conn, int left, int right, int mute) {
    const TMixerDestination* d = FDestinations.Get(dest);
    if (!d) return false;
    const TMixerConnection* c = conn == -1 ? nullptr : d->Connections.Get(conn);
    if (conn != -1 && !c) return false;
    const TMixerLine& line = c ? c->Data : d->Data;
    const TMixerControls& controls = c ? c->Controls : d->Controls;
    // Passing -1 for left or mute leaves that part alone, and right -1 copies left. As in
    // GetVolume, only the line's first volume and mute controls are written, and true is returned
    // even if no control was found.
    bool volumeDone = left == -1, muteDone = mute == -1;
    for (const TMixerControl& ctl : controls.Items) {
        if (volumeDone && muteDone) break;
        if (ctl.Flags & MIXERCONTROL_CONTROLF_MULTIPLE) continue;
        const int channels = ctl.Flags & MIXERCONTROL_CONTROLF_UNIFORM ? 1 : line.Channels;
        if (ctl.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !volumeDone) {
            std::vector<int> v{left};
            // A stereo volume gets two values; a uniform one gets only left.
            if (channels > 1) v.push_back(right == -1 ? left : right);
            FDevice->WriteValues(ctl, v);
            volumeDone = true;
        } else if (ctl.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE && !muteDone) {
            // The mute value is repeated once for each channel the control takes.
            FDevice->WriteValues(ctl, std::vector<int>(size_t(channels), mute));
            muteDone = true;
        }
    }
    if (!muteDone && c) {
        for (const TMixerControl& ctl : d->Controls.Items) {
            // A source without its own switch is selected through the destination's first MUX or
            // MIXER control. For a MUX every item is cleared first: with items [Mic, Line] and
            // mute 1 for Line, v becomes [0, 1] and only Line is selected. Mute 0 on a MUX leaves
            // all zeros, which the ALSA device treats as no change.
            if (ctl.ControlType != MIXERCONTROL_CONTROLTYPE_MUX &&
                ctl.ControlType != MIXERCONTROL_CONTROLTYPE_MIXER)
                continue;
            std::vector<int> v = FDevice->ReadValues(ctl, 1);
            // Pads or trims the values to one per item, so the index found in ItemIds is in range.
            v.resize(ctl.ItemIds.size());
            if (ctl.ControlType == MIXERCONTROL_CONTROLTYPE_MUX) std::fill(v.begin(), v.end(), 0);
            const auto it = std::find(ctl.ItemIds.begin(), ctl.ItemIds.end(), c->Data.LineId);
            if (it != ctl.ItemIds.end()) {
                v[size_t(it - ctl.ItemIds.begin())] = mute;
                FDevice->WriteValues(ctl, v);
            }
            break; // only the first list control
        }
    }
    return true;
}

// Sends one OnControlChange for each control bound to the element, so an element with both a
// volume and a switch produces two calls with different ids. The handle is passed as the mixer
// value.
void TxAudioMixer::ElementChanged(void* element) {
    if (!OnControlChange || !FMixer) return;
    auto notify = [&](const TMixerControls& controls) {
        for (const TMixerControl& c : controls.Items)
            if (c.Element == element)
                OnControlChange(this, reinterpret_cast<uintptr_t>(FMixer->Handle), c.ControlId);
    };
    for (const TMixerDestination& d : FDestinations.Items) {
        notify(d.Controls);
        for (const TMixerConnection& c : d.Connections.Items)
            notify(c.Controls);
    }
}

int TxAudioMixer::ElementCallback(snd_mixer_elem_t* element, unsigned mask) {
    // Only value changes are passed on. The callback returns 0 to ALSA for every event.
    if (mask & SND_CTL_EVENT_MASK_VALUE)
        static_cast<TxAudioMixer*>(snd_mixer_elem_get_callback_private(element))
            ->ElementChanged(element);
    return 0;
}
