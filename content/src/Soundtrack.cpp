// The soundtrack's instruments, its arrangement along the demo timeline, and the master bus.
//
// Sections of this file:
//   [MIX]         the dry and reverb-send buses that every voice adds into
//   [INSTRUMENTS] drums, bass, pad, xylophone, organ, theremin, stabs, risers
//   [SCORE]       harmony, melody and the arrangement, shot by shot
//   [MASTER]      reverb, soft limiter and normalisation
#include "content/Soundtrack.h"

#include "content/DemoTimeline.h"
#include "math/QORTMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace MoxContent {
namespace {

constexpr double kPi = kMathPiDouble;
constexpr double kTwoPi = 2.0 * kPi;

// Deterministic white noise in [-1, 1] (xorshift32); each voice seeds its own.
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  float Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) * (2.0f / 4294967295.0f) - 1.0f;
  }
};

// One-pole low-pass; the high-pass is the input minus it.
struct OnePole {
  double a = 0.0, z = 0.0;
  void SetCutoff(double hz, double rate) { a = 1.0 - std::exp(-kTwoPi * std::min(hz, rate * 0.45) / rate); }
  double Low(double x) { z += a * (x - z); return z; }
  double High(double x) { return x - Low(x); }
};

// Chamberlin state-variable filter (band-pass output), stable for cutoffs below rate / 6.
struct Svf {
  double low = 0.0, band = 0.0;
  double Band(double x, double hz, double q, double rate) {
    const double f = 2.0 * std::sin(kPi * std::min(hz, rate / 6.5) / rate);
    low += f * band;
    const double high = x - low - q * band;
    band += f * high;
    return band;
  }
};

double MidiHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// Band-limited sawtooth (polyBLEP), phase in [0, 1).
double Saw(double phase, double inc) {
  double v = 2.0 * phase - 1.0;
  if (phase < inc) {
    const double t = phase / inc;
    v -= t + t - t * t - 1.0;
  } else if (phase > 1.0 - inc) {
    const double t = (phase - 1.0) / inc;
    v -= t * t + t + t + 1.0;
  }
  return v;
}

// ---------------------------------------------------------------------------------- [MIX]

class Mix {
 public:
  Mix(int rate, size_t frames) : rate_(rate), l_(frames, 0.0f), r_(frames, 0.0f), send_(frames, 0.0f) {}

  int Rate() const { return rate_; }
  size_t Frames() const { return l_.size(); }
  size_t SampleAt(double seconds) const {
    return seconds <= 0.0 ? 0 : static_cast<size_t>(seconds * rate_ + 0.5);
  }
  // pan: -1 left .. +1 right (constant-power); send: share that also goes to the reverb.
  void Add(size_t i, double v, double pan, double send) {
    if (i >= l_.size()) return;
    const double angle = (pan + 1.0) * kPi * 0.25;
    l_[i] += static_cast<float>(v * std::cos(angle));
    r_[i] += static_cast<float>(v * std::sin(angle));
    send_[i] += static_cast<float>(v * send);
  }
  void AddStereo(size_t i, double l, double r, double send) {
    if (i >= l_.size()) return;
    l_[i] += static_cast<float>(l);
    r_[i] += static_cast<float>(r);
    send_[i] += static_cast<float>((l + r) * 0.5 * send);
  }
  std::vector<float>& Left() { return l_; }
  std::vector<float>& Right() { return r_; }
  const std::vector<float>& Send() const { return send_; }

 private:
  int rate_;
  std::vector<float> l_, r_, send_;
};

// Audio time (seconds into the file) of a timeline beat; beat 0 is the first shot's start.
double BeatSec(double beat) { return (kLeadInMs + beat * kBeatMs) / 1000.0; }
double MusicMsSec(double ms) { return (kLeadInMs + ms) / 1000.0; }
double BeatsSec(double beats) { return beats * kBeatMs / 1000.0; }

// --------------------------------------------------------------------------- [INSTRUMENTS]

void Kick(Mix& m, double at, double gain) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(0.5 * rate);
  double phase = 0.0;
  Noise noise(0x1234u + static_cast<uint32_t>(s0));
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double hz = 44.0 + 120.0 * std::exp(-t * 30.0);
    phase += kTwoPi * hz / rate;
    double v = std::sin(phase) * std::exp(-t * 6.5);
    if (t < 0.004) v += 0.35 * noise.Next() * (1.0 - t / 0.004);
    m.Add(s0 + i, gain * std::tanh(1.6 * v), 0.0, 0.02);
  }
}

void Snare(Mix& m, double at, double gain, double pan = 0.05) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(0.32 * rate);
  Noise noise(0xBEEFu + static_cast<uint32_t>(s0));
  OnePole hp;
  hp.SetCutoff(1200.0, rate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double body = std::sin(kTwoPi * 185.0 * t) * std::exp(-t * 32.0);
    const double rattle = hp.High(noise.Next()) * std::exp(-t * 16.0);
    m.Add(s0 + i, gain * (0.55 * body + 0.75 * rattle), pan, 0.18);
  }
}

void Hat(Mix& m, double at, double gain, bool open) {
  const int rate = m.Rate();
  const double decay = open ? 9.0 : 55.0;
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>((open ? 0.45 : 0.09) * rate);
  Noise noise(0xC0FFEEu + static_cast<uint32_t>(s0));
  OnePole a, b;
  a.SetCutoff(7000.0, rate);
  b.SetCutoff(7000.0, rate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    m.Add(s0 + i, gain * b.High(a.High(noise.Next())) * std::exp(-t * decay), 0.3, 0.05);
  }
}

void Crash(Mix& m, double at, double gain, double seconds = 2.6, double decay = 2.4) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(seconds * rate);
  Noise nl(0xA11u + static_cast<uint32_t>(s0)), nr(0xB22u + static_cast<uint32_t>(s0));
  OnePole fl, fr;
  fl.SetCutoff(3500.0, rate);
  fr.SetCutoff(3500.0, rate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::exp(-t * decay) * std::min(1.0, t / 0.002);
    m.AddStereo(s0 + i, gain * env * fl.High(nl.Next()), gain * env * fr.High(nr.Next()), 0.3);
  }
}

// Wooden click of the count-in.
void Block(Mix& m, double at, double gain) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(0.12 * rate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = (std::sin(kTwoPi * 1450.0 * t) + 0.5 * std::sin(kTwoPi * 2330.0 * t)) * std::exp(-t * 55.0);
    m.Add(s0 + i, gain * v, -0.25, 0.3);
  }
}

void Bass(Mix& m, double at, double dur, double midi, double gain) {
  const int rate = m.Rate();
  const double hz = MidiHz(midi), inc = hz / rate;
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>((dur + 0.04) * rate);
  double phase = 0.0, sub = 0.0;
  OnePole f1, f2;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double cutoff = 180.0 + 1400.0 * std::exp(-t * 14.0);
    f1.SetCutoff(cutoff, rate);
    f2.SetCutoff(cutoff, rate);
    const double v = f2.Low(f1.Low(Saw(phase, inc))) + 0.55 * std::sin(sub);
    phase += inc;
    if (phase >= 1.0) phase -= 1.0;
    sub += kTwoPi * hz / rate;
    const double env = std::min(1.0, t / 0.004) * (t > dur ? std::max(0.0, 1.0 - (t - dur) / 0.04) : 1.0) *
                       (0.75 + 0.25 * std::exp(-t * 5.0));
    m.Add(s0 + i, gain * env * v, 0.0, 0.03);
  }
}

// Slow string-like pad: two detuned saws per note, one per side.
void Pad(Mix& m, double at, double dur, const int* notes, int count, double gain) {
  const int rate = m.Rate();
  const double attack = 0.35, release = 0.7;
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>((dur + release) * rate);
  for (int k = 0; k < count; ++k) {
    const double hz = MidiHz(notes[k]);
    const double incL = hz * std::pow(2.0, -8.0 / 1200.0) / rate, incR = hz * std::pow(2.0, 8.0 / 1200.0) / rate;
    double pl = 0.13 * k, pr = 0.41 + 0.17 * k;
    OnePole l1, l2, r1, r2;
    l1.SetCutoff(1100.0, rate); l2.SetCutoff(1100.0, rate);
    r1.SetCutoff(1100.0, rate); r2.SetCutoff(1100.0, rate);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      double env = std::min(1.0, t / attack);
      if (t > dur) env *= std::max(0.0, 1.0 - (t - dur) / release);
      const double l = l2.Low(l1.Low(Saw(pl, incL))), r = r2.Low(r1.Low(Saw(pr, incR)));
      pl += incL; if (pl >= 1.0) pl -= 1.0;
      pr += incR; if (pr >= 1.0) pr -= 1.0;
      m.AddStereo(s0 + i, gain * env * l, gain * env * r, 0.45);
    }
  }
}

// Xylophone ("bones"): a few inharmonic partials that die fast, with a mallet click.
void Xylo(Mix& m, double at, double midi, double gain, double pan) {
  const int rate = m.Rate();
  const double hz = MidiHz(midi);
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(0.9 * rate);
  Noise noise(0x5EEDu + static_cast<uint32_t>(s0));
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = std::sin(kTwoPi * hz * t) * std::exp(-t * 7.0) +
               0.3 * std::sin(kTwoPi * hz * 3.0 * t) * std::exp(-t * 18.0) +
               0.12 * std::sin(kTwoPi * hz * 6.1 * t) * std::exp(-t * 40.0);
    if (t < 0.003) v += 0.2 * noise.Next();
    m.Add(s0 + i, gain * v * std::min(1.0, t / 0.001), pan, 0.35);
  }
}

// Church-organ lead with a slow vibrato.
void Organ(Mix& m, double at, double dur, double midi, double gain) {
  const int rate = m.Rate();
  const double hz = MidiHz(midi), release = 0.12;
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>((dur + release) * rate);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double vib = 1.0 + 0.004 * std::sin(kTwoPi * 5.5 * t) * std::min(1.0, t / 0.25);
    phase += kTwoPi * hz * vib / rate;
    const double v = std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.28 * std::sin(3.0 * phase) +
                     0.14 * std::sin(4.0 * phase) + 0.08 * std::sin(6.0 * phase);
    double env = std::min(1.0, t / 0.012) * (0.7 + 0.3 * std::exp(-t * 4.0));
    if (t > dur) env *= std::max(0.0, 1.0 - (t - dur) / release);
    m.Add(s0 + i, gain * env * v, -0.1, 0.4);
  }
}

// Theremin: a wavering sine that glides from the previous note.
void Theremin(Mix& m, double at, double dur, double fromMidi, double midi, double gain) {
  const int rate = m.Rate();
  const double release = 0.2;
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>((dur + release) * rate);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double glide = std::min(1.0, t / 0.09);
    const double note = fromMidi + (midi - fromMidi) * glide + 0.22 * std::sin(kTwoPi * 6.2 * t);
    phase += kTwoPi * MidiHz(note) / rate;
    double env = std::min(1.0, t / 0.05);
    if (t > dur) env *= std::max(0.0, 1.0 - (t - dur) / release);
    m.Add(s0 + i, gain * env * (std::sin(phase) + 0.15 * std::sin(2.0 * phase)), 0.2, 0.55);
  }
}

// Brass-like chord stab for the accents.
void Stab(Mix& m, double at, const int* notes, int count, double gain, double pan) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(0.7 * rate);
  for (int k = 0; k < count; ++k) {
    for (int oct = 0; oct < 2; ++oct) {
      const double inc = MidiHz(notes[k] - 12 * oct) / rate;
      double phase = 0.21 * k + 0.5 * oct;
      OnePole f1, f2;
      for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double cutoff = 500.0 + 4500.0 * std::exp(-t * 9.0);
        f1.SetCutoff(cutoff, rate);
        f2.SetCutoff(cutoff, rate);
        const double v = f2.Low(f1.Low(Saw(phase, inc)));
        phase += inc;
        if (phase >= 1.0) phase -= 1.0;
        m.Add(s0 + i, gain * v * std::min(1.0, t / 0.003) * std::exp(-t * 5.5), pan, 0.35);
      }
    }
  }
}

// Falling sub boom for the big hit.
void Boom(Mix& m, double at, double gain) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(at), n = static_cast<size_t>(2.2 * rate);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += kTwoPi * (28.0 + 70.0 * std::exp(-t * 3.0)) / rate;
    m.Add(s0 + i, gain * std::tanh(2.0 * std::sin(phase)) * std::exp(-t * 1.6), 0.0, 0.1);
  }
}

// Noise sweep rising over [from, to) seconds; it stops a breath (70 ms) before `to` so that the
// downbeat it leads into stands out.
void Riser(Mix& m, double from, double to, double gain) {
  const int rate = m.Rate();
  const size_t s0 = m.SampleAt(from), n = m.SampleAt(to - 0.07) - s0;
  Noise noise(0x7153u + static_cast<uint32_t>(s0));
  Svf svf;
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    const double hz = 250.0 * std::pow(28.0, x);
    const double tone = std::sin(phase) * 0.25;
    phase += kTwoPi * (110.0 * std::pow(4.0, x)) / rate;
    m.Add(s0 + i, gain * x * x * (svf.Band(noise.Next(), hz, 0.5, rate) + tone), 0.0, 0.08);
  }
}

// ---------------------------------------------------------------------------------- [SCORE]

// D minor: Dm, Bb, Gm, A, one chord per bar, with close voicings for the pad and stabs.
constexpr int kChordCount = 4;
constexpr int kVoicing[kChordCount][3] = {{62, 65, 69}, {62, 65, 70}, {62, 67, 70}, {61, 64, 69}};
constexpr int kBassRoot[kChordCount] = {38, 34, 31, 33};
constexpr int kArp[kChordCount][4] = {{74, 77, 81, 86}, {70, 74, 77, 82}, {67, 70, 74, 79}, {69, 73, 76, 81}};

// The bar's chord: the progression repeats every four bars, but the last bar before the closing
// chord is the dominant so that the end resolves.
int ChordOfBar(int bar) { return bar == 21 ? 3 : (bar % kChordCount + kChordCount) % kChordCount; }

struct Note { double beat, length; int midi; };
// Four-bar main theme (beats from the phrase start).
constexpr Note kTheme[] = {
    {0, 1, 74},    {1, 0.5, 77},  {1.5, 0.5, 76}, {2, 1, 74},    {3, 1, 69},
    {4, 1, 70},    {5, 0.5, 74},  {5.5, 0.5, 72}, {6, 1.5, 70},  {7.5, 0.5, 69},
    {8, 1, 67},    {9, 0.5, 70},  {9.5, 0.5, 74}, {10, 1, 79},   {11, 1, 77},
    {12, 1.5, 76}, {13.5, 0.5, 73}, {14, 1, 69},  {15, 1, 73},
};
// Slow theremin line for the breakdown (two bars).
constexpr Note kGhost[] = {{0, 1.5, 69}, {1.5, 0.5, 70}, {2, 2, 74}, {4, 1.5, 77}, {5.5, 0.5, 76}, {6, 2, 70}};

void PlayPad(Mix& m, int bar, double bars, double gain) {
  const int c = ChordOfBar(bar);
  Pad(m, BeatSec(bar * 4.0), BeatsSec(bars * 4.0) - 0.05, kVoicing[c], 3, gain);
}

void PlayBassEighths(Mix& m, int bar, double gain, bool octaves) {
  const int root = kBassRoot[ChordOfBar(bar)];
  static const int kPattern[8] = {0, 0, 12, 0, 7, 0, 12, 7};
  for (int e = 0; e < 8; ++e) {
    const int note = root + (octaves ? kPattern[e] : 0);
    Bass(m, BeatSec(bar * 4.0 + e * 0.5), BeatsSec(0.42), note, gain * (e % 2 ? 0.8 : 1.0));
  }
}

void PlayBassHalves(Mix& m, int bar, double gain) {
  const int root = kBassRoot[ChordOfBar(bar)];
  Bass(m, BeatSec(bar * 4.0), BeatsSec(1.9), root, gain);
  Bass(m, BeatSec(bar * 4.0 + 2.0), BeatsSec(1.9), root + 7, gain * 0.9);
}

void PlayBackbeat(Mix& m, int bar, double gain, int hatsPerBeat) {
  const double b0 = bar * 4.0;
  Kick(m, BeatSec(b0), gain);
  Kick(m, BeatSec(b0 + 2.0), gain);
  Kick(m, BeatSec(b0 + 2.5), gain * 0.6);
  Snare(m, BeatSec(b0 + 1.0), gain * 0.8);
  Snare(m, BeatSec(b0 + 3.0), gain * 0.8);
  for (int h = 0; h < 4 * hatsPerBeat; ++h) {
    const double beat = b0 + static_cast<double>(h) / hatsPerBeat;
    Hat(m, BeatSec(beat), gain * (h % hatsPerBeat == 0 ? 0.22 : 0.14), false);
  }
}

void PlayArp(Mix& m, int bar, double gain, int perBeat) {
  const int c = ChordOfBar(bar);
  static const int kOrder[8] = {0, 1, 2, 1, 3, 2, 1, 2};
  for (int s = 0; s < 4 * perBeat; ++s) {
    Xylo(m, BeatSec(bar * 4.0 + static_cast<double>(s) / perBeat), kArp[c][kOrder[s % 8]],
         gain * (s % perBeat == 0 ? 1.0 : 0.7), (s % 2) ? 0.45 : -0.45);
  }
}

void PlayTheme(Mix& m, int firstBar, int bars, double gain) {
  for (const Note& n : kTheme) {
    if (n.beat >= bars * 4.0) break;
    Organ(m, BeatSec(firstBar * 4.0 + n.beat), BeatsSec(n.length) * 0.92, n.midi, gain);
  }
}

void Arrange(Mix& m) {
  // Lead-in: a count-in on a wooden block while the first chord swells.
  for (int k = 4; k >= 1; --k) Block(m, BeatSec(-k), k == 1 ? 0.45 : 0.3);
  Pad(m, BeatSec(-4.0), BeatsSec(4.0), kVoicing[0], 3, 0.05);
  Riser(m, BeatSec(-2.0), BeatSec(0.0), 0.12);

  // Shot 0 (bars 0-3): intro, pad and slow bass, a heartbeat kick, then the bones come in.
  Crash(m, BeatSec(0), 0.3);
  for (int bar = 0; bar < 4; ++bar) {
    PlayPad(m, bar, 1.0, 0.06);
    PlayBassHalves(m, bar, 0.32);
    Kick(m, BeatSec(bar * 4.0), 0.5);
    Kick(m, BeatSec(bar * 4.0 + 2.0), 0.4);
    if (bar >= 2) PlayArp(m, bar, 0.13, 2);
  }
  // Shot 1 (bar 4): the band enters.
  Crash(m, BeatSec(16), 0.3);
  PlayPad(m, 4, 1.0, 0.06);
  PlayBackbeat(m, 4, 0.7, 2);
  PlayBassEighths(m, 4, 0.3, false);
  // Shot 2 (bar 5): sixteenth hats and a running xylophone.
  Crash(m, BeatSec(20), 0.3);
  PlayPad(m, 5, 1.0, 0.06);
  PlayBackbeat(m, 5, 0.7, 4);
  PlayBassEighths(m, 5, 0.3, true);
  PlayArp(m, 5, 0.12, 4);
  // Shot 3 (bars 6-7): half-time groove with open hats, a snare fill into the theme.
  Crash(m, BeatSec(24), 0.3);
  for (int bar = 6; bar < 8; ++bar) {
    const double b0 = bar * 4.0;
    PlayPad(m, bar, 1.0, 0.06);
    PlayBassEighths(m, bar, 0.3, true);
    Kick(m, BeatSec(b0), 0.7);
    Kick(m, BeatSec(b0 + 1.5), 0.5);
    Kick(m, BeatSec(b0 + 2.75), 0.5);
    Snare(m, BeatSec(b0 + 2.0), 0.6);
    for (int h = 0; h < 4; ++h) Hat(m, BeatSec(b0 + h + 0.5), 0.16, true);
    Stab(m, BeatSec(b0 + 0.5), kVoicing[ChordOfBar(bar)], 3, 0.035, -0.3);
  }
  for (int s = 0; s < 4; ++s) Snare(m, BeatSec(31.0 + s * 0.25), 0.35 + 0.1 * s);
  // Shot 4 (bars 8-11): the main theme on the organ over the full groove.
  Crash(m, BeatSec(32), 0.35);
  for (int bar = 8; bar < 12; ++bar) {
    PlayPad(m, bar, 1.0, 0.05);
    PlayBackbeat(m, bar, 0.7, 2);
    PlayBassEighths(m, bar, 0.3, true);
    PlayArp(m, bar, 0.06, 2);
  }
  PlayTheme(m, 8, 4, 0.11);
  // Shot 5 (bars 12-13): breakdown, the theremin sings over the pad and a heartbeat.
  Stab(m, BeatSec(48), kVoicing[0], 3, 0.06, 0.0);
  Crash(m, BeatSec(48), 0.2);
  double from = 69.0;
  for (const Note& n : kGhost) {
    Theremin(m, BeatSec(48.0 + n.beat), BeatsSec(n.length) * 0.95, from, n.midi, 0.12);
    from = n.midi;
  }
  for (int bar = 12; bar < 14; ++bar) {
    PlayPad(m, bar, 1.0, 0.075);
    for (int beat = 0; beat < 4; beat += 2) {
      Kick(m, BeatSec(bar * 4.0 + beat), 0.45);
      Kick(m, BeatSec(bar * 4.0 + beat + 0.35), 0.3);
    }
    Bass(m, BeatSec(bar * 4.0), BeatsSec(3.8), kBassRoot[ChordOfBar(bar)], 0.22);
  }
  // Shot 6 (bars 14-15): build-up, a snare roll that doubles its speed and a riser.
  for (int bar = 14; bar < 16; ++bar) {
    PlayPad(m, bar, 1.0, 0.06);
    for (int beat = 0; beat < 4; ++beat) Kick(m, BeatSec(bar * 4.0 + beat), 0.55);
    PlayBassEighths(m, bar, 0.26, false);
  }
  for (double beat = 56.0; beat < 63.5 - 1e-9;) {
    const double step = beat < 60.0 ? 0.5 : (beat < 62.0 ? 0.25 : 0.125);
    Snare(m, BeatSec(beat), 0.12 + 0.35 * (beat - 56.0) / 8.0);
    beat += step;
  }
  Riser(m, BeatSec(56.0), BeatSec(64.0), 0.25);
  // Shot 7 (bars 16-21): finale. The theme returns; the flashes get stabs; the skull's growth a
  // big hit; the closing chord falls on the timeline's end.
  Crash(m, BeatSec(64), 0.55);
  Boom(m, BeatSec(64), 0.3);
  Stab(m, BeatSec(64), kVoicing[0], 3, 0.08, 0.0);
  for (int bar = 16; bar < 22; ++bar) {
    PlayPad(m, bar, 1.0, 0.05);
    PlayBassEighths(m, bar, 0.3, true);
    const bool flashes = bar >= 17 && bar < 20;  // thinner drums so the accents stand out
    if (flashes) {
      for (int beat = 0; beat < 4; ++beat) Kick(m, BeatSec(bar * 4.0 + beat), 0.5);
      for (int h = 0; h < 8; ++h) Hat(m, BeatSec(bar * 4.0 + h * 0.5), h % 2 ? 0.12 : 0.18, h % 2);
    } else {
      PlayBackbeat(m, bar, 0.7, bar >= 20 ? 4 : 2);
    }
  }
  PlayTheme(m, 16, 1, 0.11);
  PlayTheme(m, 20, 2, 0.11);
  PlayArp(m, 20, 0.08, 4);
  PlayArp(m, 21, 0.08, 4);
  // A node appears on the odd flashes and vanishes on the even ones: appearing gets a full stab,
  // vanishing a bone knock and a snare.
  const int flashCount = static_cast<int>(sizeof(kFlashMs) / sizeof(kFlashMs[0]));
  for (int k = 0; k < flashCount; ++k) {
    const double at = MusicMsSec(kFlashMs[k]);
    const double musicBeat = kFlashMs[k] / kBeatMs;
    const int c = ChordOfBar(static_cast<int>(musicBeat / 4.0));
    const bool appears = (k < 3) || (k >= 6 && k < 9);
    if (appears) {
      Stab(m, at, kVoicing[c], 3, 0.075, (k % 3 - 1) * 0.5);
      Crash(m, at, 0.2, 0.9, 6.0);
      Kick(m, at, 0.55);
    } else {
      Xylo(m, at, kArp[c][3] + 12, 0.2, (k % 3 - 1) * 0.6);
      Snare(m, at, 0.4, (k % 3 - 1) * 0.4);
    }
  }
  const double hit = MusicMsSec(kSkullGrowStartMs);
  Boom(m, hit, 0.6);
  Crash(m, hit, 0.45, 3.0);
  Stab(m, hit, kVoicing[0], 3, 0.12, 0.0);
  Riser(m, hit - 1.2, hit, 0.18);
  // Closing chord.
  const double end = MusicMsSec(kTimelineEndMs);
  Boom(m, end, 0.45);
  Crash(m, end, 0.4, 3.5);
  Stab(m, end, kVoicing[0], 3, 0.1, 0.0);
  Pad(m, end, 2.5, kVoicing[0], 3, 0.08);
  Bass(m, end, 2.5, 38, 0.3);
  Organ(m, end, 2.5, 74, 0.08);
}

// --------------------------------------------------------------------------------- [MASTER]

// Small Schroeder reverb: parallel damped combs, then series all-passes, per side.
struct Comb {
  std::vector<float> buf;
  size_t pos = 0;
  float store = 0.0f;
  explicit Comb(size_t n) : buf(n, 0.0f) {}
  float Process(float x, float feedback, float damp) {
    const float out = buf[pos];
    store = out * (1.0f - damp) + store * damp;
    buf[pos] = x + store * feedback;
    if (++pos == buf.size()) pos = 0;
    return out;
  }
};
struct AllPass {
  std::vector<float> buf;
  size_t pos = 0;
  explicit AllPass(size_t n) : buf(n, 0.0f) {}
  float Process(float x) {
    const float b = buf[pos];
    buf[pos] = x + b * 0.5f;
    if (++pos == buf.size()) pos = 0;
    return b - x;
  }
};

void Reverb(const std::vector<float>& in, int rate, size_t spread, std::vector<float>& out, float wet) {
  const double scale = rate / 44100.0;
  static const size_t kComb[4] = {1116, 1188, 1277, 1356};
  static const size_t kAll[2] = {556, 441};
  std::vector<Comb> combs;
  std::vector<AllPass> alls;
  for (size_t c : kComb) combs.emplace_back(static_cast<size_t>((c + spread) * scale));
  for (size_t a : kAll) alls.emplace_back(static_cast<size_t>((a + spread) * scale));
  for (size_t i = 0; i < in.size(); ++i) {
    const float x = in[i] * 0.3f;
    float acc = 0.0f;
    for (Comb& c : combs) acc += c.Process(x, 0.82f, 0.3f);
    for (AllPass& a : alls) acc = a.Process(acc);
    out[i] += wet * acc;
  }
}

}  // namespace

void SynthesizeSoundtrack(const SoundtrackDesc& desc, StereoBuffer& out) {
  const int rate = desc.sampleRate > 0 ? desc.sampleRate : 44100;
  const double seconds = (kLeadInMs + kTimelineEndMs + std::max(0.0, desc.tailMs)) / 1000.0;
  Mix mix(rate, static_cast<size_t>(std::ceil(seconds * rate)));
  Arrange(mix);
  Reverb(mix.Send(), rate, 0, mix.Left(), 0.9f);
  Reverb(mix.Send(), rate, 23, mix.Right(), 0.9f);

  // Soft limiter, then normalisation of the peak; a short fade at the very end.
  float peak = 0.0f;
  for (std::vector<float>* ch : {&mix.Left(), &mix.Right()}) {
    for (float& s : *ch) {
      s = std::tanh(1.2f * s);
      peak = std::max(peak, std::fabs(s));
    }
  }
  const float gain = peak > 0.0f ? desc.peak / peak : 1.0f;
  const size_t frames = mix.Frames(), fade = std::min(frames, static_cast<size_t>(rate / 2));
  for (std::vector<float>* ch : {&mix.Left(), &mix.Right()}) {
    for (size_t i = 0; i < frames; ++i) {
      const float f = i + fade >= frames ? static_cast<float>(frames - i) / static_cast<float>(fade) : 1.0f;
      (*ch)[i] *= gain * f;
    }
  }
  out.sampleRate = rate;
  out.left = std::move(mix.Left());
  out.right = std::move(mix.Right());
}

}  // namespace MoxContent
