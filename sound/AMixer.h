// The sound card's capture mixer as a tree: mixer devices, their destination lines, the
// source lines of each destination and the controls of every line, with the operations that
// read and write a line's volume and mute (or its selection in a recording multiplexer).
// On ALSA each card is a mixer device whose one destination is its capture side; the simple
// mixer's capture elements are the source lines and the capture source choice its
// multiplexer.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Line component types and control types of the mixer interface.
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;
constexpr uint32_t MIXERCONTROL_CT_CLASS_LIST_FIRST = 0x70000000;
constexpr uint32_t MIXERCONTROL_CT_CLASS_LIST_LAST = 0x7FFFFFFF;
constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 1;
constexpr uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 2;
constexpr uint32_t MIXERCONTROL_CONTROLF_DISABLED = 0x80000000;

class TxAudioMixer;

// One control of a line and what it is bound to on the device.
struct TMixerControl {
    uint32_t ControlId = 0;
    uint32_t ControlType = 0;
    uint32_t Flags = 0;
    int Items = 0;                 // list controls: one item per source
    std::vector<uint32_t> ItemIds; // the line id of each item's source
    void* Element = nullptr;       // the simple mixer element
};

struct TMixerLine {
    int Destination = 0;
    int Source = -1;
    uint32_t LineId = 0;
    uint32_t Flags = 0;
    uint32_t ComponentType = 0;
    int Channels = 1;
    int Connections = 0;
    int ControlCount = 0;
    std::string ShortName, Name;
};

struct TMixerControls {
    std::vector<TMixerControl> Items;
    int Count() const { return int(Items.size()); }
    const TMixerControl* Get(int i) const { return i >= 0 && i < Count() ? &Items[i] : nullptr; }
};

struct TMixerConnection {
    TMixerLine Data;
    TMixerControls Controls;
};

struct TMixerConnections {
    std::vector<TMixerConnection> Items;
    int Count() const { return int(Items.size()); }
    const TMixerConnection* Get(int i) const { return i >= 0 && i < Count() ? &Items[i] : nullptr; }
};

struct TMixerDestination {
    TMixerLine Data;
    TMixerControls Controls;
    TMixerConnections Connections;
};

struct TMixerDestinations {
    std::vector<TMixerDestination> Items;
    int Count() const { return int(Items.size()); }
    const TMixerDestination* Get(int i) const {
        return i >= 0 && i < Count() ? &Items[i] : nullptr;
    }
};

// Reads and writes the values of a control on the device behind the tree: one value per
// channel (volumes 0..65535, 1 for muted), or one per item for a list control (1 selected).
class TMixerDevice {
  public:
    virtual ~TMixerDevice() = default;
    virtual std::vector<int> ReadValues(const TMixerControl& control, int channels) = 0;
    virtual void WriteValues(const TMixerControl& control, const std::vector<int>& values) = 0;
};

class QSocketNotifier;
struct _snd_mixer_elem;

class TxAudioMixer : public QObject {
    Q_OBJECT
  public:
    explicit TxAudioMixer(QObject* owner = nullptr);
    ~TxAudioMixer() override;

    // The tree of the open mixer; empty without one.
    const TMixerDestinations& Destinations() const { return FDestinations; }
    int MixerCount() const { return FMixerCount; }
    int MixerId() const { return FMixerId; }
    // Opens mixer N and reads its tree; an N out of range changes nothing.
    void SetMixerId(int n);
    void CloseMixer();
    // A tree on a device of the caller's instead of the sound card's.
    void UseDevice(std::unique_ptr<TMixerDevice> device, TMixerDestinations tree);

    uint32_t DriverVersion = 0;
    uint16_t ProductId = 0;
    int NumberOfLine = 0;
    std::string Manufacturer, ProductName;

    // Sender, mixer handle, line or control id.
    std::function<void(TxAudioMixer*, uintptr_t, uint32_t)> OnLineChange, OnControlChange;

    // Dest is a destination index, Conn a source index of it or -1 for the destination line
    // itself. False when there is no such line; the volumes are 0 to 65535, Mute 1 is muted
    // (or, for a source in a multiplexer, selected).
    bool GetVolume(int dest, int conn, int& left, int& right, int& mute, bool& stereo,
                   bool& volDisabled, bool& muteDisabled, bool& isSelect);
    bool SetVolume(int dest, int conn, int left, int right, int mute);

  private:
    void ReadTree();
    void ElementChanged(void* element);
    static int ElementCallback(struct _snd_mixer_elem* element, unsigned mask);

    TMixerDestinations FDestinations;
    int FMixerCount = 0;
    int FMixerId = -1;
    struct TMixer;
    std::unique_ptr<TMixer> FMixer;
    std::unique_ptr<TMixerDevice> FDevice;
};
