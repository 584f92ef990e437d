#pragma once

/** Values stored in the settings records. The editor shows the items in this order. */
namespace Interpolation { enum : int { low = 0, mid = 1, high = 2 }; }
namespace VelocityCurve { enum : int { normal = 0, weak = 1, strong = 2 }; }
namespace VoiceMode { enum : int { poly = 0, mono = 1, legato = 2 }; }
namespace LfoShape { enum : int { triangle = 0, sine = 1, saw = 2, square = 3, exponent = 4 }; }
namespace LfoDestination { enum : int { none = 0, pitch = 1, expression = 2, pan = 3 }; }
namespace LfoDepthSource { enum : int { none = 0, modWheel = 1, afterTouch = 2, velocity = 3 }; }
namespace FilterType { enum : int { none = 0, lowPass = 1, highPass = 2 }; }
namespace TriggerMode { enum : int { always = 0, channel = 1, note = 2, controller = 3, program = 4, manual = 5 }; }
namespace ZoneSelection { enum : int { stack = 0, roundRobin = 1, randomRobin = 2, totalRandom = 3 }; }
namespace PlayMode { enum : int { normal = 0, oneShot = 1, loop = 2 }; }
namespace LoopCrossfade { enum : int { none = 0, frames4800 = 1, frames9600 = 2, frames48000 = 3 }; }

/** Tempo divisions of the delay: 0 uses the time in seconds, the others divide a beat. */
namespace TempoDivision
{
enum : int { useTime = 0 };
constexpr int numDivisions = 14;
/** The divisor of each division; a note value lasts denominator x 60 / tempo / divisor seconds. */
constexpr int divisors[numDivisions] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
} // namespace TempoDivision
