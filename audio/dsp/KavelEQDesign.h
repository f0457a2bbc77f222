// Band design of the equaliser: one band's settings to up to four second-order
// sections, in transfer-function form and in the state-space form the
// equaliser's audio path runs through.
#pragma once

#include <cstdint>

enum EQBandType
{
    kEQNone = 0,
    kEQPresence = 1,
    kEQBandPass = 2,
    kEQBandStop = 3,
    kEQNotch = 4,
    kEQHiShelf = 5,
    kEQLoShelf = 6,
    kEQHiPass = 7,
    kEQLoPass = 8,
    kEQNoDC = 9,
    kEQEmph = 10,
    kEQDeemph = 11,
    kEQNoDCDeemph = 12,
    kEQRiaa = 13,
    kEQDeRiaa = 14,
    kEQNumBandTypes = 15
};

constexpr int kEQMinOrder = 1;
constexpr int kEQMaxOrder = 4;
constexpr int kEQSectionsPerBand = 4;

// The names the equaliser editor shows, by type.
extern const char* const kEQBandTypeNames[kEQNumBandTypes];

// One band's settings, eight 32-bit fields in this order.
struct EQBandRecord
{
    float sampleRate = 44100.0f; // Hz
    int type = kEQNone;          // EQBandType
    float frequency = 1000.0f;   // Hz
    float gain = 0.0f;           // dB
    float q = 1.07f;
    int order = 1;               // 1..4
    float ripple = -0.1f;        // pass-band ripple, dB
    float stopBand = -60.0f;     // stop-band level, dB

    bool operator== (const EQBandRecord& o) const noexcept
    {
        return sampleRate == o.sampleRate && type == o.type && frequency == o.frequency && gain == o.gain
            && q == o.q && order == o.order && ripple == o.ripple && stopBand == o.stopBand;
    }
    bool operator!= (const EQBandRecord& o) const noexcept { return ! (*this == o); }
};

// One section (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); an inactive
// record is a pass-through (b0 = 1, the rest 0).
struct EQSectionRecord
{
    int16_t active = 0;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// A section as the audio runs it, per sample x with the old states:
//   y = d·x + c1·s1 + c2·s2,  s1' = a·s1 + a12·s2 + b1·x,  s2' = a·s2 + a21·s1 + b2·x
struct EQStateSpaceSection
{
    float a = 0.0f, a12 = 0.0f, a21 = 0.0f, b1 = 0.0f, b2 = 0.0f, c1 = 0.0f, c2 = 0.0f, d = 1.0f;

    static EQStateSpaceSection passThrough() noexcept { return {}; }
};

// Designs one band into four section records and, when stateSpace is given,
// into four state-space sections. Returns false when the settings admit no
// design: the records are then four inactive ones and stateSpace is left as it
// was. Keeps no state between calls, so any thread may design.
bool designEQBand (const EQBandRecord& band,
                   EQSectionRecord records[kEQSectionsPerBand],
                   EQStateSpaceSection* stateSpace = nullptr) noexcept;

// Magnitude (linear) of four section records at a frequency given as a
// fraction of the sample rate.
double eqBandMagnitude (const EQSectionRecord records[kEQSectionsPerBand], double frequencyFraction) noexcept;
