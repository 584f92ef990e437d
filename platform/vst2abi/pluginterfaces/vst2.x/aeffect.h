// Our own description of the VST 2.4 plug-in binary interface, part one: the effect structure
// that a plug-in hands to its host, the callback types and the basic opcodes. Written for this
// project from the public ABI; it declares what the framework's VST2 plug-in wrapper and its VST2
// hosting use, with the values and layouts that hosts and plug-ins agree on.
//
// The framework includes this header inside its own namespace, so it includes no other header.

#ifndef VANTOR_VST2ABI_AEFFECT_H
#define VANTOR_VST2ABI_AEFFECT_H

// Entry point and callbacks use the C calling convention (only meaningful on 32-bit Windows).
#if defined (_WIN32)
 #define VSTCALLBACK __cdecl
#else
 #define VSTCALLBACK
#endif

// Interface version a plug-in reports for effGetVstVersion: 2.4.
#define kVstVersion 2400

#pragma pack (push, 8)

typedef short     VstInt16;
typedef int       VstInt32;
typedef long long VstInt64;

#if defined (_WIN64) || defined (__LP64__)
 typedef VstInt64 VstIntPtr;
#else
 typedef VstInt32 VstIntPtr;
#endif

struct AEffect;

typedef VstIntPtr (VSTCALLBACK* audioMasterCallback)      (AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (VSTCALLBACK* AEffectDispatcherProc)    (AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
typedef void      (VSTCALLBACK* AEffectProcessProc)       (AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void      (VSTCALLBACK* AEffectProcessDoubleProc) (AEffect* effect, double** inputs, double** outputs, VstInt32 sampleFrames);
typedef void      (VSTCALLBACK* AEffectSetParameterProc)  (AEffect* effect, VstInt32 index, float parameter);
typedef float     (VSTCALLBACK* AEffectGetParameterProc)  (AEffect* effect, VstInt32 index);

// The structure a plug-in's entry point returns; the host reads the counts and flags and calls
// through the function pointers.
struct AEffect
{
    VstInt32 magic;                                     // 'VstP' (0x56737450)
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;                         // accumulating process, unused since 2.4
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;                                 // audio input channels
    VstInt32 numOutputs;                                // audio output channels
    VstInt32 flags;                                     // VstAEffectFlags
    VstIntPtr resvd1;                                   // reserved for the host
    VstIntPtr resvd2;                                   // reserved for the host
    VstInt32 initialDelay;                              // latency in samples
    VstInt32 realQualities;                             // unused
    VstInt32 offQualities;                              // unused
    float ioRatio;                                      // unused
    void* object;                                       // the plug-in's own object
    void* user;                                         // free for the host
    VstInt32 uniqueID;                                  // four-character plug-in identifier
    VstInt32 version;                                   // plug-in version
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

enum VstAEffectFlags
{
    effFlagsHasEditor          = 1 << 0,
    effFlagsHasClip            = 1 << 1,
    effFlagsHasVu              = 1 << 2,
    effFlagsCanMono            = 1 << 3,
    effFlagsCanReplacing       = 1 << 4,
    effFlagsProgramChunks      = 1 << 5,
    effFlagsIsSynth            = 1 << 8,
    effFlagsNoSoundInStop      = 1 << 9,
    effFlagsExtIsAsync         = 1 << 10,
    effFlagsExtHasBuffer       = 1 << 11,
    effFlagsCanDoubleReplacing = 1 << 12
};

// Host to plug-in, through AEffect::dispatcher.
enum AEffectOpcodes
{
    effOpen            = 0,
    effClose           = 1,
    effSetProgram      = 2,
    effGetProgram      = 3,
    effSetProgramName  = 4,
    effGetProgramName  = 5,
    effGetParamLabel   = 6,
    effGetParamDisplay = 7,
    effGetParamName    = 8,
    effGetVu           = 9,
    effSetSampleRate   = 10,
    effSetBlockSize    = 11,
    effMainsChanged    = 12,
    effEditGetRect     = 13,
    effEditOpen        = 14,
    effEditClose       = 15,
    effEditDraw        = 16,
    effEditMouse       = 17,
    effEditKey         = 18,
    effEditIdle        = 19,
    effEditTop         = 20,
    effEditSleep       = 21,
    effIdentify        = 22,
    effGetChunk        = 23,
    effSetChunk        = 24,
    effNumOpcodes      = 25
};

// Plug-in to host, through the audioMasterCallback.
enum AudioMasterOpcodes
{
    audioMasterAutomate     = 0,
    audioMasterVersion      = 1,
    audioMasterCurrentId    = 2,
    audioMasterIdle         = 3,
    audioMasterPinConnected = 4
};

enum VstStringConstants
{
    kVstMaxProgNameLen   = 24,
    kVstMaxParamStrLen   = 8,
    kVstMaxVendorStrLen  = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32
};

// Window rectangle of an editor, in pixels.
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

#if defined (_WIN64) || defined (__LP64__)
static_assert (sizeof (AEffect) == 192, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, magic) == 0, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, dispatcher) == 8, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, process) == 16, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, setParameter) == 24, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, getParameter) == 32, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, numPrograms) == 40, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, numParams) == 44, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, numInputs) == 48, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, numOutputs) == 52, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, flags) == 56, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, resvd1) == 64, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, resvd2) == 72, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, initialDelay) == 80, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, realQualities) == 84, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, offQualities) == 88, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, ioRatio) == 92, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, object) == 96, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, user) == 104, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, uniqueID) == 112, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, version) == 116, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, processReplacing) == 120, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, processDoubleReplacing) == 128, "AEffect layout");
static_assert (__builtin_offsetof (AEffect, future) == 136, "AEffect layout");

static_assert (sizeof (ERect) == 8, "ERect layout");
static_assert (__builtin_offsetof (ERect, top) == 0, "ERect layout");
static_assert (__builtin_offsetof (ERect, left) == 2, "ERect layout");
static_assert (__builtin_offsetof (ERect, bottom) == 4, "ERect layout");
static_assert (__builtin_offsetof (ERect, right) == 6, "ERect layout");
#endif

#pragma pack (pop)

#endif
