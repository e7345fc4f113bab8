/*
    KX-17 — VST 2 plug-in interface, extended part (events, timing, pins,
    speakers, categories and the remaining opcodes).

    Written by us from the public VST 2 binary interface (version 2.4); see
    aeffect.h for the ground rules. Like aeffect.h it includes no standard
    headers and declares no namespace, so it can be included inside one.
*/

#ifndef KX17_VST2_AEFFECTX_H
#define KX17_VST2_AEFFECTX_H

#include "aeffect.h"

#if defined (_MSC_VER) || defined (__GNUC__) || defined (__clang__)
 #pragma pack (push, 8)
 #define KX17_VST2_AEFFECTX_PACKED 1
#endif

//==============================================================================
enum Vst2StringConstants
{
    kVstMaxNameLen       = 64,
    kVstMaxLabelLen      = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen   = 100
};

//==============================================================================
// Events (effProcessEvents, audioMasterProcessEvents)

// Generic header every event starts with; byteSize is the size of the whole
// concrete event struct.
struct VstEvent
{
    VstInt32 type;          // VstEventTypes
    VstInt32 byteSize;
    VstInt32 deltaFrames;   // offset into the current block
    VstInt32 flags;
    char data[16];
};

enum VstEventTypes
{
    kVstMidiType      = 1,
    kVstAudioType     = 2,  // obsolete
    kVstVideoType     = 3,  // obsolete
    kVstParameterType = 4,  // obsolete
    kVstTriggerType   = 5,  // obsolete
    kVstSysExType     = 6
};

// Variable-length list: hosts allocate room for numEvents pointers, the
// array is declared with two entries only.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;     // zero
    VstEvent* events[2];
};

struct VstMidiEvent
{
    VstInt32 type;          // kVstMidiType
    VstInt32 byteSize;      // sizeof (VstMidiEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;         // VstMidiEventFlags
    VstInt32 noteLength;    // in samples, 0 if unknown
    VstInt32 noteOffset;    // in samples
    char midiData[4];       // 1 to 3 MIDI bytes, midiData[3] reserved (zero)
    char detune;            // cents, -64..63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0
};

struct VstMidiSysexEvent
{
    VstInt32 type;          // kVstSysExType
    VstInt32 byteSize;      // sizeof (VstMidiSysexEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;         // none defined
    VstInt32 dumpBytes;     // size of sysexDump
    VstIntPtr resvd1;       // zero
    char* sysexDump;
    VstIntPtr resvd2;       // zero
};

//==============================================================================
// Transport and timing (audioMasterGetTime)

struct VstTimeInfo
{
    double samplePos;             // current position in samples, always valid
    double sampleRate;            // always valid
    double nanoSeconds;           // system time, kVstNanosValid
    double ppqPos;                // quarter notes, kVstPpqPosValid
    double tempo;                 // BPM, kVstTempoValid
    double barStartPos;           // quarter notes, kVstBarsValid
    double cycleStartPos;         // quarter notes, kVstCyclePosValid
    double cycleEndPos;           // quarter notes, kVstCyclePosValid
    VstInt32 timeSigNumerator;    // kVstTimeSigValid
    VstInt32 timeSigDenominator;  // kVstTimeSigValid
    VstInt32 smpteOffset;         // kVstSmpteValid
    VstInt32 smpteFrameRate;      // VstSmpteFrameRate, kVstSmpteValid
    VstInt32 samplesToNextClock;  // MIDI clock, kVstClockValid
    VstInt32 flags;               // VstTimeInfoFlags
};

enum VstTimeInfoFlags
{
    kVstTransportChanged     = 1,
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

enum VstSmpteFrameRate
{
    kVstSmpte24fps    = 0,
    kVstSmpte25fps    = 1,
    kVstSmpte2997fps  = 2,
    kVstSmpte30fps    = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps   = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    // 8 and 9 are not assigned
    kVstSmpte239fps   = 10,
    kVstSmpte249fps   = 11,
    kVstSmpte599fps   = 12,
    kVstSmpte60fps    = 13
};

//==============================================================================
// Host -> plug-in opcodes, continued from AEffectOpcodes.
enum AEffectXOpcodes
{
    effProcessEvents = effSetChunk + 1,  // 25  ptr: VstEvents*
    effCanBeAutomated,                   // 26
    effString2Parameter,                 // 27
    effGetNumProgramCategories,          // 28  obsolete
    effGetProgramNameIndexed,            // 29
    effCopyProgram,                      // 30  obsolete
    effConnectInput,                     // 31  obsolete
    effConnectOutput,                    // 32  obsolete
    effGetInputProperties,               // 33  ptr: VstPinProperties*
    effGetOutputProperties,              // 34  ptr: VstPinProperties*
    effGetPlugCategory,                  // 35  returns VstPlugCategory
    effGetCurrentPosition,               // 36  obsolete
    effGetDestinationBuffer,             // 37  obsolete
    effOfflineNotify,                    // 38
    effOfflinePrepare,                   // 39
    effOfflineRun,                       // 40
    effProcessVarIo,                     // 41
    effSetSpeakerArrangement,            // 42  value: input VstSpeakerArrangement*, ptr: output
    effSetBlockSizeAndSampleRate,        // 43  obsolete
    effSetBypass,                        // 44
    effGetEffectName,                    // 45  ptr: char[kVstMaxEffectNameLen]
    effGetErrorText,                     // 46  obsolete
    effGetVendorString,                  // 47  ptr: char[kVstMaxVendorStrLen]
    effGetProductString,                 // 48  ptr: char[kVstMaxProductStrLen]
    effGetVendorVersion,                 // 49
    effVendorSpecific,                   // 50
    effCanDo,                            // 51  ptr: const char*; returns 1 yes, -1 no, 0 unknown
    effGetTailSize,                      // 52
    effIdle,                             // 53  obsolete
    effGetIcon,                          // 54  obsolete
    effSetViewPosition,                  // 55  obsolete
    effGetParameterProperties,           // 56  ptr: VstParameterProperties*
    effKeysRequired,                     // 57  obsolete
    effGetVstVersion,                    // 58

    effEditKeyDown,                      // 59
    effEditKeyUp,                        // 60
    effSetEditKnobMode,                  // 61
    effGetMidiProgramName,               // 62
    effGetCurrentMidiProgram,            // 63
    effGetMidiProgramCategory,           // 64
    effHasMidiProgramsChanged,           // 65
    effGetMidiKeyName,                   // 66
    effBeginSetProgram,                  // 67
    effEndSetProgram,                    // 68

    effGetSpeakerArrangement,            // 69
    effShellGetNextPlugin,               // 70
    effStartProcess,                     // 71
    effStopProcess,                      // 72
    effSetTotalSampleToProcess,          // 73
    effSetPanLaw,                        // 74
    effBeginLoadBank,                    // 75
    effBeginLoadProgram,                 // 76

    effSetProcessPrecision,              // 77  value: VstProcessPrecision
    effGetNumMidiInputChannels,          // 78
    effGetNumMidiOutputChannels          // 79
};

// Plug-in -> host opcodes, continued from AudioMasterOpcodes. 5 is unused.
enum AudioMasterOpcodesX
{
    audioMasterWantMidi = audioMasterPinConnected + 2,  //  6  obsolete
    audioMasterGetTime,                      //  7  value: VstTimeInfoFlags wanted; returns VstTimeInfo*
    audioMasterProcessEvents,                //  8  ptr: VstEvents*
    audioMasterSetTime,                      //  9  obsolete
    audioMasterTempoAt,                      // 10  obsolete
    audioMasterGetNumAutomatableParameters,  // 11  obsolete
    audioMasterGetParameterQuantization,     // 12  obsolete
    audioMasterIOChanged,                    // 13
    audioMasterNeedIdle,                     // 14  obsolete
    audioMasterSizeWindow,                   // 15  index: width, value: height
    audioMasterGetSampleRate,                // 16
    audioMasterGetBlockSize,                 // 17
    audioMasterGetInputLatency,              // 18
    audioMasterGetOutputLatency,             // 19
    audioMasterGetPreviousPlug,              // 20  obsolete
    audioMasterGetNextPlug,                  // 21  obsolete
    audioMasterWillReplaceOrAccumulate,      // 22  obsolete
    audioMasterGetCurrentProcessLevel,       // 23  returns VstProcessLevels
    audioMasterGetAutomationState,           // 24  returns VstAutomationStates
    audioMasterOfflineStart,                 // 25
    audioMasterOfflineRead,                  // 26
    audioMasterOfflineWrite,                 // 27
    audioMasterOfflineGetCurrentPass,        // 28
    audioMasterOfflineGetCurrentMetaPass,    // 29
    audioMasterSetOutputSampleRate,          // 30  obsolete
    audioMasterGetOutputSpeakerArrangement,  // 31  obsolete
    audioMasterGetVendorString,              // 32  ptr: char[kVstMaxVendorStrLen]
    audioMasterGetProductString,             // 33  ptr: char[kVstMaxProductStrLen]
    audioMasterGetVendorVersion,             // 34
    audioMasterVendorSpecific,               // 35
    audioMasterSetIcon,                      // 36  obsolete
    audioMasterCanDo,                        // 37  ptr: const char*
    audioMasterGetLanguage,                  // 38
    audioMasterOpenWindow,                   // 39  obsolete
    audioMasterCloseWindow,                  // 40  obsolete
    audioMasterGetDirectory,                 // 41
    audioMasterUpdateDisplay,                // 42
    audioMasterBeginEdit,                    // 43  index: parameter
    audioMasterEndEdit,                      // 44  index: parameter
    audioMasterOpenFileSelector,             // 45
    audioMasterCloseFileSelector,            // 46
    audioMasterEditFile,                     // 47  obsolete
    audioMasterGetChunkFile,                 // 48  obsolete
    audioMasterGetInputSpeakerArrangement    // 49  obsolete
};

//==============================================================================
enum VstProcessPrecision
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

enum VstProcessLevels
{
    kVstProcessLevelUnknown  = 0,
    kVstProcessLevelUser     = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline  = 4
};

enum VstAutomationStates
{
    kVstAutomationUnsupported = 0,
    kVstAutomationOff         = 1,
    kVstAutomationRead        = 2,
    kVstAutomationWrite       = 3,
    kVstAutomationReadWrite   = 4
};

enum VstPlugCategory
{
    kPlugCategUnknown = 0,
    kPlugCategEffect,          //  1
    kPlugCategSynth,           //  2
    kPlugCategAnalysis,        //  3
    kPlugCategMastering,       //  4
    kPlugCategSpacializer,     //  5
    kPlugCategRoomFx,          //  6
    kPlugSurroundFx,           //  7
    kPlugCategRestoration,     //  8
    kPlugCategOfflineProcess,  //  9
    kPlugCategShell,           // 10
    kPlugCategGenerator,       // 11

    kPlugCategMaxCount         // 12
};

//==============================================================================
// Parameter description (effGetParameterProperties)
struct VstParameterProperties
{
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;                         // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;                      // 1-based, 0 = none
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstParameterFlags
{
    kVstParameterIsSwitch                = 1 << 0,
    kVstParameterUsesIntegerMinMax       = 1 << 1,
    kVstParameterUsesFloatStep           = 1 << 2,
    kVstParameterUsesIntStep             = 1 << 3,
    kVstParameterSupportsDisplayIndex    = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp                 = 1 << 6
};

//==============================================================================
// Input / output pins (effGetInputProperties, effGetOutputProperties)
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;                         // VstPinPropertiesFlags
    VstInt32 arrangementType;               // VstSpeakerArrangementType
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstPinPropertiesFlags
{
    kVstPinIsActive   = 1 << 0,
    kVstPinIsStereo   = 1 << 1,  // this pin is the first of a stereo pair
    kVstPinUseSpeaker = 1 << 2   // arrangementType is valid
};

//==============================================================================
// Speakers (effSetSpeakerArrangement, effGetSpeakerArrangement)
struct VstSpeakerProperties
{
    float azimuth;                  // radians, -pi..pi
    float elevation;                // radians, -pi/2..pi/2
    float radius;                   // metres
    float reserved;                 // zero
    char name[kVstMaxNameLen];
    VstInt32 type;                  // VstSpeakerType
    char future[28];
};

// Variable-length: declared with 8 speakers, allocated for numChannels when
// there are more.
struct VstSpeakerArrangement
{
    VstInt32 type;                  // VstSpeakerArrangementType
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

enum VstSpeakerType
{
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerM = 0,   // mono
    kSpeakerL,       //  1 left
    kSpeakerR,       //  2 right
    kSpeakerC,       //  3 centre
    kSpeakerLfe,     //  4
    kSpeakerLs,      //  5 left surround
    kSpeakerRs,      //  6 right surround
    kSpeakerLc,      //  7 left of centre
    kSpeakerRc,      //  8 right of centre
    kSpeakerS,       //  9 surround
    kSpeakerCs = kSpeakerS,
    kSpeakerSl,      // 10 side left
    kSpeakerSr,      // 11 side right
    kSpeakerTm,      // 12 top middle
    kSpeakerTfl,     // 13 top front left
    kSpeakerTfc,     // 14 top front centre
    kSpeakerTfr,     // 15 top front right
    kSpeakerTrl,     // 16 top rear left
    kSpeakerTrc,     // 17 top rear centre
    kSpeakerTrr,     // 18 top rear right
    kSpeakerLfe2     // 19
};

// User-defined speaker types count down from -1.
enum VstUserSpeakerType
{
    kSpeakerU32 = -32, kSpeakerU31, kSpeakerU30, kSpeakerU29, kSpeakerU28, kSpeakerU27,
    kSpeakerU26, kSpeakerU25, kSpeakerU24, kSpeakerU23, kSpeakerU22, kSpeakerU21,
    kSpeakerU20, kSpeakerU19, kSpeakerU18, kSpeakerU17, kSpeakerU16, kSpeakerU15,
    kSpeakerU14, kSpeakerU13, kSpeakerU12, kSpeakerU11, kSpeakerU10, kSpeakerU9,
    kSpeakerU8, kSpeakerU7, kSpeakerU6, kSpeakerU5, kSpeakerU4, kSpeakerU3,
    kSpeakerU2, kSpeakerU1   // -1
};

enum VstSpeakerArrangementType
{
    kSpeakerArrUserDefined     = -2,
    kSpeakerArrEmpty           = -1,
    kSpeakerArrMono            =  0,  // M
    kSpeakerArrStereo,                //  1 L R
    kSpeakerArrStereoSurround,        //  2 Ls Rs
    kSpeakerArrStereoCenter,          //  3 Lc Rc
    kSpeakerArrStereoSide,            //  4 Sl Sr
    kSpeakerArrStereoCLfe,            //  5 C Lfe
    kSpeakerArr30Cine,                //  6 L R C
    kSpeakerArr30Music,               //  7 L R S
    kSpeakerArr31Cine,                //  8 L R C Lfe
    kSpeakerArr31Music,               //  9 L R Lfe S
    kSpeakerArr40Cine,                // 10 L R C S
    kSpeakerArr40Music,               // 11 L R Ls Rs
    kSpeakerArr41Cine,                // 12 L R C Lfe S
    kSpeakerArr41Music,               // 13 L R Lfe Ls Rs
    kSpeakerArr50,                    // 14 L R C Ls Rs
    kSpeakerArr51,                    // 15 L R C Lfe Ls Rs
    kSpeakerArr60Cine,                // 16 L R C Ls Rs Cs
    kSpeakerArr60Music,               // 17 L R Ls Rs Sl Sr
    kSpeakerArr61Cine,                // 18 L R C Lfe Ls Rs Cs
    kSpeakerArr61Music,               // 19 L R Lfe Ls Rs Sl Sr
    kSpeakerArr70Cine,                // 20 L R C Ls Rs Lc Rc
    kSpeakerArr70Music,               // 21 L R C Ls Rs Sl Sr
    kSpeakerArr71Cine,                // 22 L R C Lfe Ls Rs Lc Rc
    kSpeakerArr71Music,               // 23 L R C Lfe Ls Rs Sl Sr
    kSpeakerArr80Cine,                // 24 L R C Ls Rs Lc Rc Cs
    kSpeakerArr80Music,               // 25 L R C Ls Rs Cs Sl Sr
    kSpeakerArr81Cine,                // 26 L R C Lfe Ls Rs Lc Rc Cs
    kSpeakerArr81Music,               // 27 L R C Lfe Ls Rs Cs Sl Sr
    kSpeakerArr102,                   // 28 L R C Lfe Ls Rs Tfl Tfc Tfr Trl Trr Lfe2

    kNumSpeakerArr                    // 29
};

#ifdef KX17_VST2_AEFFECTX_PACKED
 #pragma pack (pop)
 #undef KX17_VST2_AEFFECTX_PACKED
#endif

#endif // KX17_VST2_AEFFECTX_H
