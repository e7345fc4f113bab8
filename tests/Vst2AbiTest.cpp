// Layout and numbering checks for our VST 2 interface headers.
//
// Hosts compiled against other copies of this interface read our AEffect, our
// events and our pin descriptions byte by byte, so a single misplaced field or a
// missing enumerator (which silently shifts every later opcode) breaks loading
// in real hosts while our own build keeps compiling. The layout is pinned with
// static_asserts so a mismatch fails the build; the numbering is checked at
// anchor points spread over each enumeration.

// Included first and inside a namespace, exactly as JUCE does it: this also
// proves the headers pull in no standard header of their own.
namespace Vst2
{
#include "pluginterfaces/vst2.x/aeffectx.h"
}

#include <gtest/gtest.h>

#include <cstddef>

using namespace Vst2;

//==============================================================================
// Integer widths
static_assert (sizeof (VstInt16) == 2);
// These widths are fixed whatever the target's long is, so every offset below counts from the same
// field sizes.
static_assert (sizeof (VstInt32) == 4);
static_assert (sizeof (VstInt64) == 8);
// Opcode values and results travel as VstIntPtr, and the test host returns a VstTimeInfo pointer
// through one, so it must hold a whole pointer.
static_assert (sizeof (VstIntPtr) == sizeof (void*));

// Structures with no pointer-sized member: identical on every target.
static_assert (sizeof (ERect) == 8);
// Four 2-byte fields fill the 8 bytes, with left second and right last.
static_assert (offsetof (ERect, left) == 2 && offsetof (ERect, right) == 6);

// A MIDI event takes the same 32 bytes as the generic event, so the test host's EventList can
// point its VstEvent* slots at VstMidiEvent storage.
static_assert (sizeof (VstEvent) == 32);
static_assert (sizeof (VstMidiEvent) == 32);
static_assert (offsetof (VstMidiEvent, deltaFrames) == 8);
static_assert (offsetof (VstMidiEvent, noteLength) == 16);
// midiData's four bytes run from 24 to 28, so detune and noteOffVelocity are single bytes at 28
// and 29, with two bytes left before 32.
static_assert (offsetof (VstMidiEvent, midiData) == 24);
static_assert (offsetof (VstMidiEvent, detune) == 28);
static_assert (offsetof (VstMidiEvent, noteOffVelocity) == 29);

// With tempo at 32, four 8-byte fields come ahead of it, and flags at 84 is the last 4 bytes of
// the 88.
static_assert (sizeof (VstTimeInfo) == 88);
static_assert (offsetof (VstTimeInfo, tempo) == 32);
static_assert (offsetof (VstTimeInfo, cycleEndPos) == 56);
// cycleEndPos's 8 bytes end at 64, where timeSigNumerator starts.
static_assert (offsetof (VstTimeInfo, timeSigNumerator) == 64);
static_assert (offsetof (VstTimeInfo, smpteFrameRate) == 76);
static_assert (offsetof (VstTimeInfo, flags) == 84);

// arrangementType sits 4 bytes after flags, and shortLabel at 72 leaves 56 bytes to the end.
static_assert (sizeof (VstPinProperties) == 128);
static_assert (offsetof (VstPinProperties, flags) == 64);
static_assert (offsetof (VstPinProperties, arrangementType) == 68);
static_assert (offsetof (VstPinProperties, shortLabel) == 72);

// label at 12 and flags at 76 bracket 64 bytes, and categoryLabel at 112 runs 40 bytes to the end.
static_assert (sizeof (VstParameterProperties) == 152);
static_assert (offsetof (VstParameterProperties, label) == 12);
static_assert (offsetof (VstParameterProperties, flags) == 76);
static_assert (offsetof (VstParameterProperties, shortLabel) == 96);
static_assert (offsetof (VstParameterProperties, displayIndex) == 104);
static_assert (offsetof (VstParameterProperties, categoryLabel) == 112);

static_assert (sizeof (VstSpeakerProperties) == 112);
static_assert (offsetof (VstSpeakerProperties, name) == 16);
static_assert (offsetof (VstSpeakerProperties, type) == 80);
// An 8-byte head is followed by eight speaker entries of 112 bytes each: 8 + 896 = 904.
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * 112);
static_assert (offsetof (VstSpeakerArrangement, speakers) == 8);

// Structures holding pointers.
#if defined (__x86_64__) || defined (_M_X64) || defined (__aarch64__)
static_assert (sizeof (AEffect) == 192);
// Pointers here are 8 bytes on 8-byte boundaries; dispatcher at 8 and setParameter at 24 leave 8
// bytes between them.
static_assert (offsetof (AEffect, dispatcher) == 8);
static_assert (offsetof (AEffect, setParameter) == 24);
// numPrograms at 40 to numOutputs at 52 spans four 4-byte ints, and flags follows at 56.
static_assert (offsetof (AEffect, numPrograms) == 40);
static_assert (offsetof (AEffect, numOutputs) == 52);
static_assert (offsetof (AEffect, flags) == 56);
static_assert (offsetof (AEffect, resvd1) == 64);
static_assert (offsetof (AEffect, initialDelay) == 80);
// ioRatio's 4 bytes end at 96, where object starts on an 8-byte boundary.
static_assert (offsetof (AEffect, ioRatio) == 92);
static_assert (offsetof (AEffect, object) == 96);
static_assert (offsetof (AEffect, user) == 104);
static_assert (offsetof (AEffect, uniqueID) == 112);
static_assert (offsetof (AEffect, version) == 116);
static_assert (offsetof (AEffect, processReplacing) == 120);
static_assert (offsetof (AEffect, processDoubleReplacing) == 128);
static_assert (offsetof (AEffect, future) == 136);

// events at 16 leaves 16 bytes to the end. The test host's EventList asserts the same events
// offset, so a VstEvents* view of it reads the right slots.
static_assert (sizeof (VstEvents) == 32);
static_assert (offsetof (VstEvents, reserved) == 8);
static_assert (offsetof (VstEvents, events) == 16);

// dumpBytes, resvd1, sysexDump and resvd2 step 8 bytes apart from 16, ending at 48.
static_assert (sizeof (VstMidiSysexEvent) == 48);
static_assert (offsetof (VstMidiSysexEvent, dumpBytes) == 16);
static_assert (offsetof (VstMidiSysexEvent, resvd1) == 24);
static_assert (offsetof (VstMidiSysexEvent, sysexDump) == 32);
static_assert (offsetof (VstMidiSysexEvent, resvd2) == 40);
#elif defined (__i386__) || defined (_M_IX86)
// Pointers shrink to 4 bytes, so AEffect loses 48 bytes, and processReplacing at 80 and
// processDoubleReplacing at 84 sit side by side.
static_assert (sizeof (AEffect) == 144);
static_assert (offsetof (AEffect, flags) == 36);
static_assert (offsetof (AEffect, object) == 64);
static_assert (offsetof (AEffect, uniqueID) == 72);
static_assert (offsetof (AEffect, processReplacing) == 80);
static_assert (offsetof (AEffect, processDoubleReplacing) == 84);
// VstEvents halves from 32 to 16 bytes, as the SysEx event does from 48 to 32.
static_assert (sizeof (VstEvents) == 16);
static_assert (sizeof (VstMidiSysexEvent) == 32);
#else
 #error "No reference layout for this target: add one before shipping on it"
#endif

//==============================================================================
namespace
{
    // Each Anchor is one named expectation; the name serves only the failure message.
    struct Anchor
    {
        const char* name;
        // Both values are widened to long long, so enumerators, negative speaker numbers and plain
        // constants compare as one type.
        long long actual;
        long long expected;
    };

    void expectAnchors (std::initializer_list<Anchor> anchors)
    {
        // EXPECT rather than ASSERT reports every wrong anchor in a list in the same run, not just
        // the first.
        for (const auto& a : anchors)
            EXPECT_EQ (a.actual, a.expected) << a.name;
    }
}

// #name turns the constant's identifier into the message text, so a failure names, for example,
// effCanDo beside both numbers.
#define KX17_ANCHOR(name, value) Anchor { #name, (long long) (name), (long long) (value) }

TEST (Vst2Abi, IdentityConstants)
{
    // Each flag is one bit: 1, 16, 32, 256, 512 and 4096 are bits 0, 4, 5, 8, 9 and 12.
    expectAnchors ({
        KX17_ANCHOR (kEffectMagic, 0x56737450),   // 'VstP'
        KX17_ANCHOR (kVstVersion, 2400),
        KX17_ANCHOR (effFlagsHasEditor, 1),
        KX17_ANCHOR (effFlagsCanReplacing, 16),
        KX17_ANCHOR (effFlagsProgramChunks, 32),
        KX17_ANCHOR (effFlagsIsSynth, 256),
        KX17_ANCHOR (effFlagsNoSoundInStop, 512),
        KX17_ANCHOR (effFlagsCanDoubleReplacing, 4096),
    });
}

// Plug-in opcodes are implicitly numbered, so anchors near the end of each
// run catch an enumerator that went missing or was added earlier in it.
TEST (Vst2Abi, PluginOpcodes)
{
    // For example, dropping one enumerator between effEditClose and effEditIdle would make
    // effEditIdle 18 instead of 19, and every later anchor would fail too.
    expectAnchors ({
        KX17_ANCHOR (effOpen, 0),
        KX17_ANCHOR (effClose, 1),
        KX17_ANCHOR (effGetParamName, 8),
        KX17_ANCHOR (effSetSampleRate, 10),
        KX17_ANCHOR (effSetBlockSize, 11),
        KX17_ANCHOR (effMainsChanged, 12),
        KX17_ANCHOR (effEditGetRect, 13),
        KX17_ANCHOR (effEditOpen, 14),
        KX17_ANCHOR (effEditClose, 15),
        KX17_ANCHOR (effEditIdle, 19),
        KX17_ANCHOR (effIdentify, 22),
        KX17_ANCHOR (effGetChunk, 23),
        KX17_ANCHOR (effSetChunk, 24),
        KX17_ANCHOR (effProcessEvents, 25),
        KX17_ANCHOR (effGetProgramNameIndexed, 29),
        KX17_ANCHOR (effGetInputProperties, 33),
        KX17_ANCHOR (effGetOutputProperties, 34),
        KX17_ANCHOR (effGetPlugCategory, 35),
        KX17_ANCHOR (effSetSpeakerArrangement, 42),
        KX17_ANCHOR (effSetBypass, 44),
        KX17_ANCHOR (effGetEffectName, 45),
        KX17_ANCHOR (effGetVendorString, 47),
        KX17_ANCHOR (effGetProductString, 48),
        KX17_ANCHOR (effGetVendorVersion, 49),
        KX17_ANCHOR (effVendorSpecific, 50),
        KX17_ANCHOR (effCanDo, 51),
        KX17_ANCHOR (effGetTailSize, 52),
        KX17_ANCHOR (effGetParameterProperties, 56),
        KX17_ANCHOR (effGetVstVersion, 58),
        KX17_ANCHOR (effGetCurrentMidiProgram, 63),
        KX17_ANCHOR (effEndSetProgram, 68),
        KX17_ANCHOR (effGetSpeakerArrangement, 69),
        KX17_ANCHOR (effShellGetNextPlugin, 70),
        KX17_ANCHOR (effStartProcess, 71),
        KX17_ANCHOR (effStopProcess, 72),
        KX17_ANCHOR (effSetTotalSampleToProcess, 73),
        KX17_ANCHOR (effBeginLoadProgram, 76),
        KX17_ANCHOR (effSetProcessPrecision, 77),
        KX17_ANCHOR (effGetNumMidiInputChannels, 78),
        KX17_ANCHOR (effGetNumMidiOutputChannels, 79),
    });
}

TEST (Vst2Abi, HostOpcodes)
{
    // The highest anchor, 49, stays below the 64 opcode flags the test host keeps, so its
    // wasCalledWith can record each of these.
    expectAnchors ({
        KX17_ANCHOR (audioMasterAutomate, 0),
        KX17_ANCHOR (audioMasterVersion, 1),
        KX17_ANCHOR (audioMasterIdle, 3),
        KX17_ANCHOR (audioMasterWantMidi, 6),
        KX17_ANCHOR (audioMasterGetTime, 7),
        KX17_ANCHOR (audioMasterProcessEvents, 8),
        KX17_ANCHOR (audioMasterIOChanged, 13),
        KX17_ANCHOR (audioMasterSizeWindow, 15),
        KX17_ANCHOR (audioMasterGetSampleRate, 16),
        KX17_ANCHOR (audioMasterGetBlockSize, 17),
        KX17_ANCHOR (audioMasterGetCurrentProcessLevel, 23),
        KX17_ANCHOR (audioMasterGetAutomationState, 24),
        KX17_ANCHOR (audioMasterGetOutputSpeakerArrangement, 31),
        KX17_ANCHOR (audioMasterGetVendorString, 32),
        KX17_ANCHOR (audioMasterGetProductString, 33),
        KX17_ANCHOR (audioMasterGetVendorVersion, 34),
        KX17_ANCHOR (audioMasterCanDo, 37),
        KX17_ANCHOR (audioMasterGetDirectory, 41),
        KX17_ANCHOR (audioMasterUpdateDisplay, 42),
        KX17_ANCHOR (audioMasterBeginEdit, 43),
        KX17_ANCHOR (audioMasterEndEdit, 44),
        KX17_ANCHOR (audioMasterGetInputSpeakerArrangement, 49),
    });
}

// The length limits are whole buffer sizes: the test host's copyString writes at most
// kVstMaxVendorStrLen - 1 characters and puts a NUL in the last byte.
TEST (Vst2Abi, EventTimingAndPinConstants)
{
    // The transport and validity flags double from 1 to 32768, except for the jump from 8 to 64,
    // where bits 4 and 5 are not anchored.
    expectAnchors ({
        KX17_ANCHOR (kVstMidiType, 1),
        KX17_ANCHOR (kVstSysExType, 6),
        KX17_ANCHOR (kVstMidiEventIsRealtime, 1),

        KX17_ANCHOR (kVstTransportChanged, 1),
        KX17_ANCHOR (kVstTransportPlaying, 2),
        KX17_ANCHOR (kVstTransportCycleActive, 4),
        KX17_ANCHOR (kVstTransportRecording, 8),
        KX17_ANCHOR (kVstAutomationWriting, 64),
        KX17_ANCHOR (kVstAutomationReading, 128),
        KX17_ANCHOR (kVstNanosValid, 256),
        KX17_ANCHOR (kVstPpqPosValid, 512),
        KX17_ANCHOR (kVstTempoValid, 1024),
        KX17_ANCHOR (kVstBarsValid, 2048),
        KX17_ANCHOR (kVstCyclePosValid, 4096),
        KX17_ANCHOR (kVstTimeSigValid, 8192),
        KX17_ANCHOR (kVstSmpteValid, 16384),
        KX17_ANCHOR (kVstClockValid, 32768),

        KX17_ANCHOR (kVstSmpte30dfps, 5),
        KX17_ANCHOR (kVstSmpteFilm35mm, 7),
        KX17_ANCHOR (kVstSmpte239fps, 10),
        KX17_ANCHOR (kVstSmpte60fps, 13),

        KX17_ANCHOR (kVstPinIsActive, 1),
        KX17_ANCHOR (kVstPinIsStereo, 2),
        KX17_ANCHOR (kVstPinUseSpeaker, 4),

        KX17_ANCHOR (kVstProcessPrecision64, 1),
        KX17_ANCHOR (kVstProcessLevelRealtime, 2),
        KX17_ANCHOR (kVstProcessLevelOffline, 4),

        KX17_ANCHOR (kVstMaxProgNameLen, 24),
        KX17_ANCHOR (kVstMaxParamStrLen, 8),
        KX17_ANCHOR (kVstMaxEffectNameLen, 32),
        KX17_ANCHOR (kVstMaxVendorStrLen, 64),
        KX17_ANCHOR (kVstMaxProductStrLen, 64),
        KX17_ANCHOR (kVstMaxLabelLen, 64),
        KX17_ANCHOR (kVstMaxShortLabelLen, 8),
    });
}

// kPlugCategMaxCount at 12 is one past Generator at 11, so a category added before it moves the
// count.
TEST (Vst2Abi, CategoriesAndSpeakers)
{
    // Speaker types count down past zero for user speakers, U1 at -1 through U32 at -32.
    // Arrangements start at -2, so Empty is -1 and Mono is 0.
    expectAnchors ({
        KX17_ANCHOR (kPlugCategEffect, 1),
        KX17_ANCHOR (kPlugCategSynth, 2),
        KX17_ANCHOR (kPlugSurroundFx, 7),
        KX17_ANCHOR (kPlugCategShell, 10),
        KX17_ANCHOR (kPlugCategGenerator, 11),
        KX17_ANCHOR (kPlugCategMaxCount, 12),

        KX17_ANCHOR (kSpeakerM, 0),
        KX17_ANCHOR (kSpeakerL, 1),
        KX17_ANCHOR (kSpeakerR, 2),
        KX17_ANCHOR (kSpeakerS, 9),
        KX17_ANCHOR (kSpeakerSl, 10),
        KX17_ANCHOR (kSpeakerTm, 12),
        KX17_ANCHOR (kSpeakerTrr, 18),
        KX17_ANCHOR (kSpeakerLfe2, 19),
        KX17_ANCHOR (kSpeakerU1, -1),
        KX17_ANCHOR (kSpeakerU32, -32),

        KX17_ANCHOR (kSpeakerArrUserDefined, -2),
        KX17_ANCHOR (kSpeakerArrEmpty, -1),
        KX17_ANCHOR (kSpeakerArrMono, 0),
        KX17_ANCHOR (kSpeakerArrStereo, 1),
        KX17_ANCHOR (kSpeakerArrStereoCLfe, 5),
        KX17_ANCHOR (kSpeakerArr40Music, 11),
        KX17_ANCHOR (kSpeakerArr51, 15),
        KX17_ANCHOR (kSpeakerArr71Music, 23),
        KX17_ANCHOR (kSpeakerArr81Music, 27),
        KX17_ANCHOR (kSpeakerArr102, 28),
    });
}
