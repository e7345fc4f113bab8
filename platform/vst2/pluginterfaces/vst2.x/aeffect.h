/*
    KX-17 — VST 2 plug-in interface, core part.

    Written by us from the public VST 2 binary interface (version 2.4) so the
    plug-in can be built without any third-party SDK. Only the plain data
    layout, opcode numbers and constants that hosts rely on are declared here;
    every value must match the binary interface exactly, because real hosts
    load the plug-in through it. tests/Vst2AbiTest.cpp pins the layout.

    The file includes no standard headers: JUCE includes it from inside
    `namespace Vst2 { ... }`, where a standard header would be misplaced.
    It declares no namespace of its own for the same reason.
*/

#ifndef KX17_VST2_AEFFECT_H
#define KX17_VST2_AEFFECT_H

//==============================================================================
// Calling convention of every function pointer crossing the interface.
#ifndef VSTCALLBACK
 #if defined (_WIN32)
  #define VSTCALLBACK __cdecl
 #else
  #define VSTCALLBACK
 #endif
#endif

// The interface is laid out with 8-byte maximum member alignment. On the
// x86 / x86-64 / arm64 targets we build for this equals natural alignment,
// but the pack keeps us honest if a compiler default is changed.
// (Classic 32-bit macOS hosts used 68k alignment; that target is not supported.)
#if defined (_MSC_VER) || defined (__GNUC__) || defined (__clang__)
 #pragma pack (push, 8)
 #define KX17_VST2_AEFFECT_PACKED 1
#endif

//==============================================================================
// Fixed-width integers, spelled with builtin types so no header is needed.
typedef short     VstInt16;
typedef int       VstInt32;
typedef long long VstInt64;

// Integer wide enough to carry a pointer: the dispatcher's `value` argument
// and return value, and the reserved pointer-sized fields.
#if defined (_WIN64) || defined (__LP64__) || defined (__x86_64__) || defined (__aarch64__)
typedef long long VstIntPtr;
#else
typedef int VstIntPtr;
#endif

//==============================================================================
// Interface version a 2.4 plug-in reports for effGetVstVersion and a 2.4 host
// reports for audioMasterVersion. A macro, because JUCE refers to it outside
// the namespace it wraps these headers in.
#ifndef kVstVersion
 #define kVstVersion 2400
#endif

// 'VstP', stored in AEffect::magic.
enum
{
    kEffectMagic = 0x56737450
};

//==============================================================================
struct AEffect;

typedef VstIntPtr (VSTCALLBACK *audioMasterCallback)     (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                          VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (VSTCALLBACK *AEffectDispatcherProc)   (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                          VstIntPtr value, void* ptr, float opt);
typedef void      (VSTCALLBACK *AEffectProcessProc)      (AEffect* effect, float** inputs, float** outputs,
                                                          VstInt32 sampleFrames);
typedef void      (VSTCALLBACK *AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                                          VstInt32 sampleFrames);
typedef void      (VSTCALLBACK *AEffectSetParameterProc) (AEffect* effect, VstInt32 index, float parameter);
typedef float     (VSTCALLBACK *AEffectGetParameterProc) (AEffect* effect, VstInt32 index);

//==============================================================================
// The object a plug-in's entry point returns. Offsets noted for 64-bit / 32-bit.
struct AEffect
{
    VstInt32 magic;                                  //   0 /   0  kEffectMagic
    AEffectDispatcherProc dispatcher;                //   8 /   4
    AEffectProcessProc process;                      //  16 /   8  accumulating process, obsolete
    AEffectSetParameterProc setParameter;            //  24 /  12
    AEffectGetParameterProc getParameter;            //  32 /  16

    VstInt32 numPrograms;                            //  40 /  20
    VstInt32 numParams;                              //  44 /  24
    VstInt32 numInputs;                              //  48 /  28
    VstInt32 numOutputs;                             //  52 /  32
    VstInt32 flags;                                  //  56 /  36  effFlags*

    VstIntPtr resvd1;                                //  64 /  40  host's use
    VstIntPtr resvd2;                                //  72 /  44  host's use

    VstInt32 initialDelay;                           //  80 /  48  latency in samples
    VstInt32 realQualities;                          //  84 /  52  unused
    VstInt32 offQualities;                           //  88 /  56  unused
    float    ioRatio;                                //  92 /  60  unused

    void* object;                                    //  96 /  64  plug-in's own instance
    void* user;                                      // 104 /  68  free for the host

    VstInt32 uniqueID;                               // 112 /  72
    VstInt32 version;                                // 116 /  76

    AEffectProcessProc processReplacing;             // 120 /  80
    AEffectProcessDoubleProc processDoubleReplacing; // 128 /  84

    char future[56];                                 // 136 /  88   (size 192 / 144)
};

//==============================================================================
// AEffect::flags
enum VstAEffectFlags
{
    effFlagsHasEditor          = 1 << 0,
    effFlagsHasClip            = 1 << 1,   // obsolete
    effFlagsHasVu              = 1 << 2,   // obsolete
    effFlagsCanMono            = 1 << 3,   // obsolete
    effFlagsCanReplacing       = 1 << 4,
    effFlagsProgramChunks      = 1 << 5,
    effFlagsIsSynth            = 1 << 8,
    effFlagsNoSoundInStop      = 1 << 9,
    effFlagsExtIsAsync         = 1 << 10,  // obsolete
    effFlagsExtHasBuffer       = 1 << 11,  // obsolete
    effFlagsCanDoubleReplacing = 1 << 12
};

//==============================================================================
// Host -> plug-in opcodes, first group (continued in aeffectx.h).
enum AEffectOpcodes
{
    effOpen = 0,            //  0
    effClose,               //  1
    effSetProgram,          //  2  value: program index
    effGetProgram,          //  3
    effSetProgramName,      //  4  ptr: char*
    effGetProgramName,      //  5  ptr: char[kVstMaxProgNameLen]
    effGetParamLabel,       //  6
    effGetParamDisplay,     //  7
    effGetParamName,        //  8
    effGetVu,               //  9  obsolete
    effSetSampleRate,       // 10  opt: sample rate
    effSetBlockSize,        // 11  value: block size
    effMainsChanged,        // 12  value: 0 = suspend, 1 = resume
    effEditGetRect,         // 13  ptr: ERect**
    effEditOpen,            // 14  ptr: native window handle
    effEditClose,           // 15
    effEditDraw,            // 16  obsolete
    effEditMouse,           // 17  obsolete
    effEditKey,             // 18  obsolete
    effEditIdle,            // 19
    effEditTop,             // 20  obsolete
    effEditSleep,           // 21  obsolete
    effIdentify,            // 22  obsolete
    effGetChunk,            // 23  index: 0 = bank, 1 = program; ptr: void**; returns size
    effSetChunk,            // 24  index as above; value: size; ptr: data

    effNumOpcodes
};

// Plug-in -> host opcodes, first group (continued in aeffectx.h).
enum AudioMasterOpcodes
{
    audioMasterAutomate = 0,   // 0  index: parameter, opt: value
    audioMasterVersion,        // 1  returns host's interface version
    audioMasterCurrentId,      // 2  shell plug-ins: id being loaded
    audioMasterIdle,           // 3
    audioMasterPinConnected    // 4  obsolete
};

//==============================================================================
// String buffer sizes, terminating zero included.
enum VstStringConstants
{
    kVstMaxProgNameLen   = 24,
    kVstMaxParamStrLen   = 8,
    kVstMaxVendorStrLen  = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32
};

//==============================================================================
// Editor rectangle in pixels (effEditGetRect).
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

#ifdef KX17_VST2_AEFFECT_PACKED
 #pragma pack (pop)
 #undef KX17_VST2_AEFFECT_PACKED
#endif

#endif // KX17_VST2_AEFFECT_H
