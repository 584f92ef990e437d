// Our own description of the VST 2.4 plug-in binary interface, part two: the extended opcodes,
// MIDI events, transport information, pin properties and speaker arrangements. Written for this
// project from the public ABI; it declares what the framework's VST2 plug-in wrapper and its VST2
// hosting use, with the values and layouts that hosts and plug-ins agree on.
//
// The framework includes this header inside its own namespace, after aeffect.h.

#ifndef VANTOR_VST2ABI_AEFFECTX_H
#define VANTOR_VST2ABI_AEFFECTX_H

#include "aeffect.h"

#pragma pack (push, 8)

// Fixes the numbers and memory layouts that plug-in and host exchange beyond the basic effect
// structure; nothing here runs. A call goes through AEffect::dispatcher or the audioMasterCallback
// with one of these opcodes, and the structures travel as addresses in its arguments or its
// result. The receiver looks at a type or flags field first, since that tells which structure it
// holds or which fields carry data. Both sides are built separately, so no value or field order
// can change on one side alone. The packing of 8 covers all the declarations, and assertions at
// the end check the layouts in 64-bit builds.
enum Vst2StringConstants
{
    kVstMaxNameLen       = 64,
    kVstMaxLabelLen      = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen   = 100
};

// Host to plug-in, continuing AEffectOpcodes.
enum AEffectXOpcodes
{
    // Equal to effNumOpcodes, the count that closes the basic enum, so the two ranges join without
    // a gap. A switch on the opcode cannot list both names. The ptr argument carries a VstEvents
    // block.
    effProcessEvents             = 25,
    effCanBeAutomated            = 26,
    effString2Parameter          = 27,
    effGetNumProgramCategories   = 28,
    effGetProgramNameIndexed     = 29,
    effCopyProgram               = 30,
    effConnectInput              = 31,
    effConnectOutput             = 32,
    // The index argument picks the pin and ptr points at a VstPinProperties for the plug-in to
    // fill; effGetOutputProperties does the same for outputs.
    effGetInputProperties        = 33,
    effGetOutputProperties       = 34,
    // The answer comes back as the dispatcher's return value, one of VstPlugCategory.
    effGetPlugCategory           = 35,
    effGetCurrentPosition        = 36,
    effGetDestinationBuffer      = 37,
    effOfflineNotify             = 38,
    effOfflinePrepare            = 39,
    effOfflineRun                = 40,
    effProcessVarIo              = 41,
    // Passes two structures in one call: the input arrangement's address in value and the output
    // arrangement's in ptr. This is one reason why value is a VstIntPtr: a 32-bit integer would
    // cut the first address short on a 64-bit system.
    effSetSpeakerArrangement     = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass                 = 44,
    effGetEffectName             = 45,
    effGetErrorText              = 46,
    effGetVendorString           = 47,
    effGetProductString          = 48,
    effGetVendorVersion          = 49,
    effVendorSpecific            = 50,
    // The ptr argument names a feature as text. The answer has three states: 1 for yes, -1 for no
    // and 0 for not known, so a plain test for non-zero would take a refusal for a yes.
    effCanDo                     = 51,
    // The tail is counted in samples. A return of 0 means that the plug-in gives no information,
    // while 1 means that it has no tail, so the two must not be treated alike.
    effGetTailSize               = 52,
    effIdle                      = 53,
    effGetIcon                   = 54,
    effSetViewPosition           = 55,
    effGetParameterProperties    = 56,
    effKeysRequired              = 57,
    // A 2.4 plug-in answers with kVstVersion from aeffect.h, that is 2400.
    effGetVstVersion             = 58,
    effEditKeyDown               = 59,
    effEditKeyUp                 = 60,
    effSetEditKnobMode           = 61,
    effGetMidiProgramName        = 62,
    effGetCurrentMidiProgram     = 63,
    effGetMidiProgramCategory    = 64,
    effHasMidiProgramsChanged    = 65,
    effGetMidiKeyName            = 66,
    effBeginSetProgram           = 67,
    effEndSetProgram             = 68,
    effGetSpeakerArrangement     = 69,
    // Asked repeatedly of a shell plug-in: each call returns the identifier of the next contained
    // plug-in and writes its name to ptr, and 0 ends the list.
    effShellGetNextPlugin        = 70,
    effStartProcess              = 71,
    effStopProcess               = 72,
    effSetTotalSampleToProcess   = 73,
    effSetPanLaw                 = 74,
    effBeginLoadBank             = 75,
    effBeginLoadProgram          = 76,
    // The value argument holds a VstProcessPrecision. 64-bit processing also needs
    // effFlagsCanDoubleReplacing in the effect's flags and a processDoubleReplacing function.
    effSetProcessPrecision       = 77,
    effGetNumMidiInputChannels   = 78,
    effGetNumMidiOutputChannels  = 79
};

// Plug-in to host, continuing AudioMasterOpcodes (5 is not assigned).
enum AudioMasterOpcodesX
{
    // These numbers count separately from the dispatcher's: 25 means effProcessEvents on the way
    // to the plug-in but audioMasterOfflineStart on the way to the host. An opcode has a meaning
    // only together with its direction.
    audioMasterWantMidi                    = 6,
    // The value argument carries a mask of VstTimeInfoFlags for the fields wanted, and the result
    // is a VstTimeInfo address converted to VstIntPtr. The result may be null, and the mask is
    // only a request, so the returned flags still decide what can be read.
    audioMasterGetTime                     = 7,
    // The counterpart of effProcessEvents: here the plug-in sends a VstEvents block to the host.
    audioMasterProcessEvents               = 8,
    audioMasterSetTime                     = 9,
    audioMasterTempoAt                     = 10,
    audioMasterGetNumAutomatableParameters = 11,
    audioMasterGetParameterQuantization    = 12,
    // Tells the host to read the AEffect again after channel counts or initialDelay have changed,
    // so the new values have to be in the structure before this call.
    audioMasterIOChanged                   = 13,
    audioMasterNeedIdle                    = 14,
    // Width goes in index and height in value, both in pixels.
    audioMasterSizeWindow                  = 15,
    audioMasterGetSampleRate               = 16,
    audioMasterGetBlockSize                = 17,
    audioMasterGetInputLatency             = 18,
    audioMasterGetOutputLatency            = 19,
    audioMasterGetPreviousPlug             = 20,
    audioMasterGetNextPlug                 = 21,
    audioMasterWillReplaceOrAccumulate     = 22,
    audioMasterGetCurrentProcessLevel      = 23,
    audioMasterGetAutomationState          = 24,
    audioMasterOfflineStart                = 25,
    audioMasterOfflineRead                 = 26,
    audioMasterOfflineWrite                = 27,
    audioMasterOfflineGetCurrentPass       = 28,
    audioMasterOfflineGetCurrentMetaPass   = 29,
    audioMasterSetOutputSampleRate         = 30,
    audioMasterGetOutputSpeakerArrangement = 31,
    audioMasterGetVendorString             = 32,
    audioMasterGetProductString            = 33,
    audioMasterGetVendorVersion            = 34,
    audioMasterVendorSpecific              = 35,
    audioMasterSetIcon                     = 36,
    audioMasterCanDo                       = 37,
    audioMasterGetLanguage                 = 38,
    audioMasterOpenWindow                  = 39,
    audioMasterCloseWindow                 = 40,
    audioMasterGetDirectory                = 41,
    audioMasterUpdateDisplay               = 42,
    // Opens a user's gesture on the parameter given in index. The audioMasterAutomate calls of
    // that gesture follow, and audioMasterEndEdit with the same index closes it.
    audioMasterBeginEdit                   = 43,
    audioMasterEndEdit                     = 44
};

//==============================================================================
// Events: a VstEvents block points at events of 32 bytes or more, each telling its own kind and size.

enum VstEventTypes
{
    // Of the kinds listed, only this one and kVstSysExType have a structure of their own below. A
    // reader that meets another kind can skip it, as each event is reached through its own
    // pointer.
    kVstMidiType      = 1,
    kVstAudioType     = 2,
    kVstVideoType     = 3,
    kVstParameterType = 4,
    kVstTriggerType   = 5,
    kVstSysExType     = 6
};

// The common head of an event. VstMidiEvent and VstMidiSysexEvent repeat the first four fields at
// the same offsets, so a receiver can read type through this structure and then cast to the
// matching one. A change to these fields has to be made in all three.
struct VstEvent
{
    VstInt32 type;                                      // VstEventTypes
    VstInt32 byteSize;                                  // as written by the sender: the size of its structure
    VstInt32 deltaFrames;                               // sample offset in the current block
    VstInt32 flags;
    char data[16];
};

// Variable length: numEvents pointers follow, of which two are declared.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    // A sender with more than two events allocates a longer block and indexes past the declared
    // end. On a 64-bit system the pointers start at byte 16, so n events need 16 + 8 * n bytes: 5
    // events take 56. The block holds addresses only, so the events themselves must stay alive
    // while the receiver reads them.
    VstEvent* events[2];
};

// Takes the same 32 bytes as VstEvent: the 16 bytes from noteLength to reserved2 lie where
// VstEvent has data.
struct VstMidiEvent
{
    VstInt32 type;                                      // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;                                // in samples, 0 when unknown
    VstInt32 noteOffset;
    // Plain char is signed on common desktop compilers, so a note-on status of 0x90 reads as -112.
    // Convert to unsigned char before comparing or shifting.
    char midiData[4];                                   // one to three MIDI bytes, zero padded
    char detune;                                        // cents, -64 to 63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Larger than VstEvent, 48 bytes against 32 on a 64-bit system, so a mixed list of events cannot
// be stepped through as an array of VstEvent.
struct VstMidiSysexEvent
{
    VstInt32 type;                                      // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;                                 // bytes in sysexDump
    VstIntPtr resvd1;
    // The message lies outside the structure, whose size stays the same however long the dump is.
    // Copying the structure copies only this address, so a receiver that keeps the event for later
    // must also copy dumpBytes bytes from here.
    char* sysexDump;
    VstIntPtr resvd2;
};

//==============================================================================
// Transport, returned by the host for audioMasterGetTime.

enum VstTimeInfoFlags
{
    // The four lowest bits describe the transport and the next two automation; bits 4 and 5 have
    // no name here. From bit 8 on, each flag vouches for fields of VstTimeInfo. For example, flags
    // of 0x602 mean playing (0x2) with ppqPos (0x200) and tempo (0x400) filled in, and nothing
    // said about the bar or the cycle.
    kVstTransportChanged     = 1 << 0,
    kVstTransportPlaying     = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording   = 1 << 3,
    kVstAutomationWriting    = 1 << 6,
    kVstAutomationReading    = 1 << 7,
    kVstNanosValid           = 1 << 8,
    kVstPpqPosValid          = 1 << 9,
    kVstTempoValid           = 1 << 10,
    kVstBarsValid            = 1 << 11,
    kVstCyclePosValid        = 1 << 12,
    kVstTimeSigValid         = 1 << 13,
    kVstSmpteValid           = 1 << 14,
    kVstClockValid           = 1 << 15
};

// These are codes, not rates, and they skip 8 and 9, so a table indexed by code needs room for the
// gap.
enum VstSmpteFrameRate
{
    kVstSmpte24fps    = 0,
    kVstSmpte25fps    = 1,
    kVstSmpte2997fps  = 2,
    kVstSmpte30fps    = 3,
    // Drop-frame variant: it runs at the same speed as kVstSmpte2997fps but leaves out certain
    // frame numbers, so the two give different time codes for the same position.
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps   = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps   = 10,
    kVstSmpte249fps   = 11,
    kVstSmpte599fps   = 12,
    kVstSmpte60fps    = 13
};

// Only samplePos and sampleRate have no validity flag. The other values count only when their bit
// is set in flags; a field whose bit is clear may hold anything, zero included, so a tempo needs
// its flag checked before it is used as a divisor.
struct VstTimeInfo
{
    double samplePos;                                   // position of the block start in samples
    double sampleRate;
    double nanoSeconds;                                 // system time
    // At a constant 120 beats per minute and 48000 Hz a quarter note lasts 24000 samples, so
    // sample 96000 counted from zero is position 4.0.
    double ppqPos;                                      // position in quarter notes
    double tempo;                                       // beats per minute
    // Counted in quarter notes, not bars: in 4/4 from position 0, a ppqPos of 5.5 goes with a bar
    // start of 4.0. Valid with kVstBarsValid.
    double barStartPos;                                 // quarter-note position of the last bar start
    // Start and end of the cycle are in quarter notes too and share one flag, kVstCyclePosValid.
    // That flag is separate from kVstTransportCycleActive, which says whether the cycle is
    // switched on.
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    // At 25 frames per second, one second is 25 * 80 = 2000 units. The number has no meaning
    // without smpteFrameRate, and kVstSmpteValid covers both.
    VstInt32 smpteOffset;                               // in 1/80 of a frame
    VstInt32 smpteFrameRate;                            // VstSmpteFrameRate
    // At 120 beats per minute and 48000 Hz, clocks are 24000 / 24 = 1000 samples apart.
    VstInt32 samplesToNextClock;                        // to the next 24-per-quarter MIDI clock
    VstInt32 flags;                                     // VstTimeInfoFlags
};

//==============================================================================
// Plug-in category and processing precision.

enum VstPlugCategory
{
    kPlugCategUnknown        = 0,
    kPlugCategEffect         = 1,
    kPlugCategSynth          = 2,
    kPlugCategAnalysis       = 3,
    kPlugCategMastering      = 4,
    kPlugCategSpacializer    = 5,
    kPlugCategRoomFx         = 6,
    kPlugSurroundFx          = 7,
    kPlugCategRestoration    = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell          = 10,
    kPlugCategGenerator      = 11,
    // One past the last category, a count and not a category to report.
    kPlugCategMaxCount       = 12
};

enum VstProcessPrecision
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

//==============================================================================
// Pins (single audio channels) and speaker arrangements.

enum VstPinPropertiesFlags
{
    kVstPinIsActive   = 1 << 0,
    // The pin after this one then carries the second channel of the pair.
    kVstPinIsStereo   = 1 << 1,                         // first channel of a stereo pair
    kVstPinUseSpeaker = 1 << 2                          // arrangementType is valid
};

// The fields add up to 128 bytes without padding: 64 + 4 + 4 + 8 + 48. The two label lengths are
// part of that sum, so changing either constant would move the fields behind it.
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;                                     // VstPinPropertiesFlags
    VstInt32 arrangementType;                           // VstSpeakerArrangementType
    // Room for seven characters and the closing zero.
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstSpeakerArrangementType
{
    // The two negative values mean that type has to be read as a signed number, and that it needs
    // a range check before it serves as an index.
    kSpeakerArrUserDefined     = -2,
    kSpeakerArrEmpty           = -1,
    kSpeakerArrMono            = 0,
    kSpeakerArrStereo          = 1,
    kSpeakerArrStereoSurround  = 2,
    kSpeakerArrStereoCenter    = 3,
    kSpeakerArrStereoSide      = 4,
    kSpeakerArrStereoCLfe      = 5,
    // The digits give main channels and low-frequency channels: 51 is five plus one, six in all.
    // Cine and Music variants of the same digits have equal channel counts but different speaker
    // positions, so a count alone does not identify the arrangement.
    kSpeakerArr30Cine          = 6,
    kSpeakerArr30Music         = 7,
    kSpeakerArr31Cine          = 8,
    kSpeakerArr31Music         = 9,
    kSpeakerArr40Cine          = 10,
    kSpeakerArr40Music         = 11,
    kSpeakerArr41Cine          = 12,
    kSpeakerArr41Music         = 13,
    kSpeakerArr50              = 14,
    kSpeakerArr51              = 15,
    kSpeakerArr60Cine          = 16,
    kSpeakerArr60Music         = 17,
    kSpeakerArr61Cine          = 18,
    kSpeakerArr61Music         = 19,
    kSpeakerArr70Cine          = 20,
    kSpeakerArr70Music         = 21,
    kSpeakerArr71Cine          = 22,
    kSpeakerArr71Music         = 23,
    kSpeakerArr80Cine          = 24,
    kSpeakerArr80Music         = 25,
    kSpeakerArr81Cine          = 26,
    kSpeakerArr81Music         = 27,
    // Ten plus two, twelve channels. Like the two 81 arrangements with nine, it exceeds the eight
    // speakers that VstSpeakerArrangement declares.
    kSpeakerArr102             = 28,
    // Counts the arrangements from 0 to 28; the two negative ones are not included.
    kNumSpeakerArr             = 29
};

enum VstSpeakerType
{
    // The largest value a VstInt32 can hold, well away from the real speakers. The next entry
    // needs its explicit 0, as counting on from here would leave that range.
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerM         = 0,
    kSpeakerL         = 1,
    kSpeakerR         = 2,
    kSpeakerC         = 3,
    kSpeakerLfe       = 4,
    kSpeakerLs        = 5,
    kSpeakerRs        = 6,
    kSpeakerLc        = 7,
    kSpeakerRc        = 8,
    kSpeakerS         = 9,
    kSpeakerSl        = 10,
    kSpeakerSr        = 11,
    kSpeakerTm        = 12,
    kSpeakerTfl       = 13,
    kSpeakerTfc       = 14,
    kSpeakerTfr       = 15,
    kSpeakerTrl       = 16,
    kSpeakerTrc       = 17,
    kSpeakerTrr       = 18,
    kSpeakerLfe2      = 19
};

struct VstSpeakerProperties
{
    float azimuth;                                      // radians, -pi to pi
    float elevation;                                    // radians, -pi/2 to pi/2
    float radius;                                       // metres
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;                                      // VstSpeakerType
    char future[28];
};

// Hosts and plug-ins allocate room for at least eight speakers; arrangements with more
// channels are allocated longer and indexed past the declared end.
struct VstSpeakerArrangement
{
    VstInt32 type;                                      // VstSpeakerArrangementType
    VstInt32 numChannels;
    // With n speakers the block takes 8 + 112 * n bytes: 904 as declared, 1352 for twelve
    // channels. Copying by sizeof moves eight speakers only, so a longer arrangement has to be
    // copied by its numChannels.
    VstSpeakerProperties speakers[8];
};

#if defined (_WIN64) || defined (__LP64__)
// Size and offsets are both needed: swapping byteSize and deltaFrames would keep the size at 32
// and show only in the offsets. A mismatch stops the build instead of letting the two sides
// misread each other. The checks are limited to 64-bit systems because pointer-sized fields lie
// elsewhere on 32-bit ones.
static_assert (sizeof (VstEvent) == 32, "VstEvent layout");
// The builtin gives the offset without the standard offsetof macro, whose header would otherwise
// be included inside the framework's namespace.
static_assert (__builtin_offsetof (VstEvent, type) == 0, "VstEvent layout");
static_assert (__builtin_offsetof (VstEvent, byteSize) == 4, "VstEvent layout");
static_assert (__builtin_offsetof (VstEvent, deltaFrames) == 8, "VstEvent layout");
static_assert (__builtin_offsetof (VstEvent, flags) == 12, "VstEvent layout");
static_assert (__builtin_offsetof (VstEvent, data) == 16, "VstEvent layout");

static_assert (sizeof (VstEvents) == 32, "VstEvents layout");
static_assert (__builtin_offsetof (VstEvents, numEvents) == 0, "VstEvents layout");
// Four bytes of padding follow numEvents, so that the pointer-sized reserved starts on a multiple
// of 8.
static_assert (__builtin_offsetof (VstEvents, reserved) == 8, "VstEvents layout");
static_assert (__builtin_offsetof (VstEvents, events) == 16, "VstEvents layout");

static_assert (sizeof (VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, type) == 0, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, byteSize) == 4, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, deltaFrames) == 8, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, flags) == 12, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, noteLength) == 16, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, noteOffset) == 20, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, detune) == 28, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, noteOffVelocity) == 29, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, reserved1) == 30, "VstMidiEvent layout");
static_assert (__builtin_offsetof (VstMidiEvent, reserved2) == 31, "VstMidiEvent layout");

static_assert (sizeof (VstMidiSysexEvent) == 48, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, type) == 0, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, byteSize) == 4, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, deltaFrames) == 8, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, flags) == 12, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, dumpBytes) == 16, "VstMidiSysexEvent layout");
// dumpBytes ends at byte 20, and the padding up to 24 aligns resvd1.
static_assert (__builtin_offsetof (VstMidiSysexEvent, resvd1) == 24, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, sysexDump) == 32, "VstMidiSysexEvent layout");
static_assert (__builtin_offsetof (VstMidiSysexEvent, resvd2) == 40, "VstMidiSysexEvent layout");

// Eight doubles and six 32-bit integers, 64 + 24, with no padding.
static_assert (sizeof (VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, samplePos) == 0, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, sampleRate) == 8, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, nanoSeconds) == 16, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, ppqPos) == 24, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, tempo) == 32, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, barStartPos) == 40, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, cycleStartPos) == 48, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, cycleEndPos) == 56, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, timeSigDenominator) == 68, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, smpteOffset) == 72, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, smpteFrameRate) == 76, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, samplesToNextClock) == 80, "VstTimeInfo layout");
static_assert (__builtin_offsetof (VstTimeInfo, flags) == 84, "VstTimeInfo layout");

static_assert (sizeof (VstPinProperties) == 128, "VstPinProperties layout");
static_assert (__builtin_offsetof (VstPinProperties, label) == 0, "VstPinProperties layout");
static_assert (__builtin_offsetof (VstPinProperties, flags) == 64, "VstPinProperties layout");
static_assert (__builtin_offsetof (VstPinProperties, arrangementType) == 68, "VstPinProperties layout");
static_assert (__builtin_offsetof (VstPinProperties, shortLabel) == 72, "VstPinProperties layout");
static_assert (__builtin_offsetof (VstPinProperties, future) == 80, "VstPinProperties layout");

static_assert (sizeof (VstSpeakerProperties) == 112, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, azimuth) == 0, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, elevation) == 4, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, radius) == 8, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, reserved) == 12, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, name) == 16, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, type) == 80, "VstSpeakerProperties layout");
static_assert (__builtin_offsetof (VstSpeakerProperties, future) == 84, "VstSpeakerProperties layout");

// The head of two integers plus eight speakers of 112 bytes, 904 in all. The spacing of 112
// matters beyond the eighth speaker too, since both sides index longer arrangements by it.
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * 112, "VstSpeakerArrangement layout");
static_assert (__builtin_offsetof (VstSpeakerArrangement, type) == 0, "VstSpeakerArrangement layout");
static_assert (__builtin_offsetof (VstSpeakerArrangement, numChannels) == 4, "VstSpeakerArrangement layout");
static_assert (__builtin_offsetof (VstSpeakerArrangement, speakers) == 8, "VstSpeakerArrangement layout");
#endif

#pragma pack (pop)

#endif
