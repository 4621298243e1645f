// The upload's state machine as data: its I/O events, its states (the step
// state of the worker session) with the event each waits for, and the
// transitions the worker may take. The worker (upload_worker.cpp and the stage
// files) acts on these states; after every event it checks that the step it
// moved to is a row of kUploadTransitions, and the developer documentation's
// diagram (docs/developer/) is written from these same rows at build time.
//
// A go state is entered by signalling its event from the worker itself, so
// that passes and stages chain through the single wait (where a cancel wins).
// Every state but idle returns to idle on a cancel, a failure or a time-out;
// those edges are not rows (the session takes them, whatever the state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarv::upload {

// The twelve I/O events, by their position after the three control events.
enum IoEvent : std::size_t {
    kModeWriteDone = 0,
    kModeAnswer = 1,
    kTusbWriteDone = 2,
    kTusbWriteAnswer = 3,   // also the go signal of a TUSB3200 write pass
    kTusbReadDone = 4,
    kTusbReadAnswer = 5,    // also the go signal of a TUSB3200 read pass
    kInvalidateDone = 6,
    kInvalidateAnswer = 7,  // also the go signal of the STM32 stage
    kStm32WriteDone = 8,
    kStm32WriteAnswer = 9,  // also the go signal of an STM32 write pass
    kStm32ReadDone = 10,
    kStm32ReadAnswer = 11,  // also the go signal of an STM32 read pass
    kIoEventCount = 12,
};

enum State : uint32_t {
    kIdle = 0,
    kModeWriting = 1,
    kModeAwaiting = 2,
    kTusbWriteGo = 3,
    kTusbWriting = 4,
    kTusbWriteAwaiting = 5,
    kTusbReadGo = 6,
    kTusbReadRequesting = 7,
    kTusbReadAwaiting = 8,
    kStm32Go = 9,
    kInvalidateWriting = 10,
    kInvalidateAwaiting = 11,
    kStm32WriteGo = 12,
    kSetAddressWriting = 13,
    kSetAddressAwaiting = 14,
    kDataWriting = 15,
    kDataAwaiting = 16,
    kStm32ReadGo = 17,
    kStm32ReadRequesting = 18,
    kStm32ReadAwaiting = 19,
    kStateCount = 20,
};

struct IoEventRow {
    IoEvent event;
    const char* name;
};

inline constexpr IoEventRow kIoEvents[kIoEventCount] = {
    {.event = kModeWriteDone, .name = "ModeWriteDone"},
    {.event = kModeAnswer, .name = "ModeAnswer"},
    {.event = kTusbWriteDone, .name = "TusbWriteDone"},
    {.event = kTusbWriteAnswer, .name = "TusbWriteAnswer"},
    {.event = kTusbReadDone, .name = "TusbReadDone"},
    {.event = kTusbReadAnswer, .name = "TusbReadAnswer"},
    {.event = kInvalidateDone, .name = "InvalidateDone"},
    {.event = kInvalidateAnswer, .name = "InvalidateAnswer"},
    {.event = kStm32WriteDone, .name = "Stm32WriteDone"},
    {.event = kStm32WriteAnswer, .name = "Stm32WriteAnswer"},
    {.event = kStm32ReadDone, .name = "Stm32ReadDone"},
    {.event = kStm32ReadAnswer, .name = "Stm32ReadAnswer"},
};

// How a state is left: by its request's write completing, by an answer read,
// or by the go signal the worker gave itself.
enum class StateKind { Idle, Writing, Awaiting, Go };

struct StateRow {
    State state;
    const char* name;
    StateKind kind;
    IoEvent waitsFor;       // the I/O event that ends the state (kIoEventCount: none)
    const char* waitingFor; // the same in words
};

inline constexpr StateRow kUploadStates[kStateCount] = {
    {.state = kIdle, .name = "Idle", .kind = StateKind::Idle, .waitsFor = kIoEventCount,
     .waitingFor = "a start (no device open)"},
    {.state = kModeWriting, .name = "ModeWriting", .kind = StateKind::Writing, .waitsFor = kModeWriteDone,
     .waitingFor = "the SetUploadMode request to be written"},
    {.state = kModeAwaiting, .name = "ModeAwaiting", .kind = StateKind::Awaiting, .waitsFor = kModeAnswer,
     .waitingFor = "the SetUploadMode answer"},
    {.state = kTusbWriteGo, .name = "TusbWriteGo", .kind = StateKind::Go, .waitsFor = kTusbWriteAnswer,
     .waitingFor = "its go signal: the next block of a TUSB3200 write pass"},
    {.state = kTusbWriting, .name = "TusbWriting", .kind = StateKind::Writing, .waitsFor = kTusbWriteDone,
     .waitingFor = "a TUSB3200 WriteMemory request to be written"},
    {.state = kTusbWriteAwaiting, .name = "TusbWriteAwaiting", .kind = StateKind::Awaiting,
     .waitsFor = kTusbWriteAnswer, .waitingFor = "the TUSB3200 WriteMemory answer"},
    {.state = kTusbReadGo, .name = "TusbReadGo", .kind = StateKind::Go, .waitsFor = kTusbReadAnswer,
     .waitingFor = "its go signal: the next block of a TUSB3200 read pass"},
    {.state = kTusbReadRequesting, .name = "TusbReadRequesting", .kind = StateKind::Writing,
     .waitsFor = kTusbReadDone, .waitingFor = "a TUSB3200 ReadMemory request to be written"},
    {.state = kTusbReadAwaiting, .name = "TusbReadAwaiting", .kind = StateKind::Awaiting,
     .waitsFor = kTusbReadAnswer, .waitingFor = "the TUSB3200 ReadMemory answer"},
    {.state = kStm32Go, .name = "Stm32Go", .kind = StateKind::Go, .waitsFor = kInvalidateAnswer,
     .waitingFor = "its go signal: the STM32 stage begins"},
    {.state = kInvalidateWriting, .name = "InvalidateWriting", .kind = StateKind::Writing,
     .waitsFor = kInvalidateDone, .waitingFor = "the STM32 checksum invalidation to be written"},
    {.state = kInvalidateAwaiting, .name = "InvalidateAwaiting", .kind = StateKind::Awaiting,
     .waitsFor = kInvalidateAnswer, .waitingFor = "the checksum invalidation's answer"},
    {.state = kStm32WriteGo, .name = "Stm32WriteGo", .kind = StateKind::Go, .waitsFor = kStm32WriteAnswer,
     .waitingFor = "its go signal: the next block of an STM32 write pass"},
    {.state = kSetAddressWriting, .name = "SetAddressWriting", .kind = StateKind::Writing,
     .waitsFor = kStm32WriteDone, .waitingFor = "a SetWriteAddress request to be written"},
    {.state = kSetAddressAwaiting, .name = "SetAddressAwaiting", .kind = StateKind::Awaiting,
     .waitsFor = kStm32WriteAnswer, .waitingFor = "the SetWriteAddress answer"},
    {.state = kDataWriting, .name = "DataWriting", .kind = StateKind::Writing, .waitsFor = kStm32WriteDone,
     .waitingFor = "a WriteNext (or last-page WriteMemory) request to be written"},
    {.state = kDataAwaiting, .name = "DataAwaiting", .kind = StateKind::Awaiting, .waitsFor = kStm32WriteAnswer,
     .waitingFor = "the WriteNext (or WriteMemory) answer"},
    {.state = kStm32ReadGo, .name = "Stm32ReadGo", .kind = StateKind::Go, .waitsFor = kStm32ReadAnswer,
     .waitingFor = "its go signal: the next block of an STM32 read pass"},
    {.state = kStm32ReadRequesting, .name = "Stm32ReadRequesting", .kind = StateKind::Writing,
     .waitsFor = kStm32ReadDone, .waitingFor = "an STM32 ReadMemory request to be written"},
    {.state = kStm32ReadAwaiting, .name = "Stm32ReadAwaiting", .kind = StateKind::Awaiting,
     .waitsFor = kStm32ReadAnswer, .waitingFor = "the STM32 ReadMemory answer"},
};

// What ends a state besides its own I/O event.
enum class Trigger { Start, Event, Timeout };

struct TransitionRow {
    State from;
    Trigger on;
    State to;
    const char* when;
};

// Every step the worker may take from one state to another (or, marked
// "again", to the same one). The stage files decide which; these rows list
// what they may decide.
inline constexpr TransitionRow kUploadTransitions[] = {
    {.from = kIdle, .on = Trigger::Start, .to = kModeWriting, .when = "start"},
    {.from = kIdle, .on = Trigger::Start, .to = kTusbReadGo, .when = "start of a backup without upload mode"},

    {.from = kModeWriting, .on = Trigger::Event, .to = kModeAwaiting, .when = "written"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kModeAwaiting, .when = "status report: read again"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kTusbReadGo,
     .when = "mode set: backup, or TUSB3200 read pass 0"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kTusbWriteGo,
     .when = "mode set: TUSB3200 without verification"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kStm32Go, .when = "mode set: STM32 only"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kStm32ReadGo, .when = "mode set: comparing the STM32 only"},
    {.from = kModeAwaiting, .on = Trigger::Event, .to = kIdle, .when = "mode set: nothing selected (completed)"},

    {.from = kTusbWriteGo, .on = Trigger::Event, .to = kTusbWriting, .when = "next block"},
    {.from = kTusbWriteGo, .on = Trigger::Event, .to = kTusbReadGo, .when = "pass written: read it back"},
    {.from = kTusbWriteGo, .on = Trigger::Event, .to = kStm32Go, .when = "pass written, no verification: STM32"},
    {.from = kTusbWriteGo, .on = Trigger::Event, .to = kIdle, .when = "pass written, no verification: completed"},
    {.from = kTusbWriting, .on = Trigger::Event, .to = kTusbWriteAwaiting, .when = "written"},
    {.from = kTusbWriteAwaiting, .on = Trigger::Event, .to = kTusbWriteAwaiting, .when = "no answer yet: read again"},
    {.from = kTusbWriteAwaiting, .on = Trigger::Event, .to = kTusbWriting, .when = "accepted: next block"},
    {.from = kTusbWriteAwaiting, .on = Trigger::Event, .to = kTusbReadGo, .when = "pass written: read it back"},
    {.from = kTusbWriteAwaiting, .on = Trigger::Event, .to = kStm32Go, .when = "pass written, no verification: STM32"},
    {.from = kTusbWriteAwaiting, .on = Trigger::Event, .to = kIdle, .when = "pass written, no verification: completed"},

    {.from = kTusbReadGo, .on = Trigger::Event, .to = kTusbReadRequesting, .when = "next block"},
    {.from = kTusbReadGo, .on = Trigger::Event, .to = kTusbWriteGo, .when = "pass read, bytes differ: rewrite"},
    {.from = kTusbReadGo, .on = Trigger::Event, .to = kStm32Go, .when = "pass read, all equal: STM32"},
    {.from = kTusbReadGo, .on = Trigger::Event, .to = kStm32ReadGo, .when = "backup or comparing: read the STM32"},
    {.from = kTusbReadGo, .on = Trigger::Event, .to = kIdle, .when = "pass read, all equal: completed"},
    {.from = kTusbReadRequesting, .on = Trigger::Event, .to = kTusbReadAwaiting, .when = "written"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kTusbReadAwaiting, .when = "no answer yet: read again"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kTusbReadRequesting, .when = "judged: next block"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kTusbWriteGo, .when = "pass read, bytes differ: rewrite"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kStm32Go, .when = "pass read, all equal: STM32"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kStm32ReadGo,
     .when = "backup or comparing: read the STM32"},
    {.from = kTusbReadAwaiting, .on = Trigger::Event, .to = kIdle, .when = "pass read, all equal: completed"},

    {.from = kStm32Go, .on = Trigger::Event, .to = kInvalidateWriting, .when = "invalidate the checksum"},
    {.from = kInvalidateWriting, .on = Trigger::Event, .to = kInvalidateAwaiting, .when = "written"},
    {.from = kInvalidateAwaiting, .on = Trigger::Event, .to = kInvalidateAwaiting, .when = "no answer yet: read again"},
    {.from = kInvalidateAwaiting, .on = Trigger::Event, .to = kStm32ReadGo, .when = "invalidated: STM32 read pass 0"},
    {.from = kInvalidateAwaiting, .on = Trigger::Event, .to = kStm32WriteGo,
     .when = "invalidated: write (no verification, or the backup's memories differ)"},
    {.from = kInvalidateAwaiting, .on = Trigger::Event, .to = kIdle,
     .when = "invalidated, the backup's memories equal the image: completed"},

    {.from = kStm32WriteGo, .on = Trigger::Event, .to = kSetAddressWriting, .when = "a gap: point the stream"},
    {.from = kStm32WriteGo, .on = Trigger::Event, .to = kDataWriting, .when = "next block"},
    {.from = kStm32WriteGo, .on = Trigger::Event, .to = kStm32ReadGo, .when = "pass written: read it back"},
    {.from = kStm32WriteGo, .on = Trigger::Event, .to = kIdle, .when = "pass written, no verification: completed"},
    {.from = kSetAddressWriting, .on = Trigger::Event, .to = kSetAddressAwaiting, .when = "written"},
    {.from = kSetAddressAwaiting, .on = Trigger::Event, .to = kSetAddressAwaiting, .when = "no answer yet: read again"},
    {.from = kSetAddressAwaiting, .on = Trigger::Event, .to = kDataWriting, .when = "accepted: the block"},
    {.from = kDataWriting, .on = Trigger::Event, .to = kDataAwaiting, .when = "written"},
    {.from = kDataAwaiting, .on = Trigger::Event, .to = kDataAwaiting, .when = "no answer yet: read again"},
    {.from = kDataAwaiting, .on = Trigger::Event, .to = kDataWriting, .when = "accepted: next block"},
    {.from = kDataAwaiting, .on = Trigger::Event, .to = kSetAddressWriting,
     .when = "accepted, a gap: point the stream"},
    {.from = kDataAwaiting, .on = Trigger::Event, .to = kStm32ReadGo, .when = "pass written: read it back"},
    {.from = kDataAwaiting, .on = Trigger::Event, .to = kIdle, .when = "pass written, no verification: completed"},
    {.from = kDataAwaiting, .on = Trigger::Timeout, .to = kStm32WriteGo, .when = "answer lost: write the page again"},

    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kStm32ReadRequesting, .when = "next block"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kStm32WriteGo, .when = "pass read, bytes differ: rewrite"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kIdle, .when = "pass read, all equal: completed"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kTusbWriteGo, .when = "backup kept: TUSB3200 write pass"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kTusbReadGo, .when = "backup kept: TUSB3200 read pass 0"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kStm32Go, .when = "backup kept: STM32 stage"},
    {.from = kStm32ReadGo, .on = Trigger::Event, .to = kStm32ReadGo, .when = "backup kept: compare the STM32"},
    {.from = kStm32ReadRequesting, .on = Trigger::Event, .to = kStm32ReadAwaiting, .when = "written"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kStm32ReadAwaiting, .when = "no answer yet: read again"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kStm32ReadRequesting, .when = "judged: next block"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kStm32WriteGo, .when = "pass read, bytes differ: rewrite"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kIdle, .when = "pass read, all equal: completed"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kTusbWriteGo, .when = "backup kept: TUSB3200 write pass"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kTusbReadGo, .when = "backup kept: TUSB3200 read pass 0"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kStm32Go, .when = "backup kept: STM32 stage"},
    {.from = kStm32ReadAwaiting, .on = Trigger::Event, .to = kStm32ReadGo, .when = "backup kept: compare the STM32"},
};

// The row of a state; the rows stand in the order of their states.
constexpr const StateRow& stateRow(State state) { return kUploadStates[state]; }

constexpr bool rowsInOrder()
{
    for (uint32_t i = 0; i < kStateCount; ++i)
        if (kUploadStates[i].state != i)
            return false;
    for (std::size_t i = 0; i < kIoEventCount; ++i)
        if (kIoEvents[i].event != i)
            return false;
    return true;
}
static_assert(rowsInOrder(), "the rows of kUploadStates and kIoEvents stand in the order of their values");

// Whether a row lists the step from `from` to `to`. A time-out's step may
// also come about while an event is handled (a flood of reports that are no
// answer meets its deadline there), so the trigger is not compared.
constexpr bool isListedTransition(uint32_t from, uint32_t to)
{
    for (const TransitionRow& row : kUploadTransitions)
        if (row.from == from && row.to == to)
            return true;
    return false;
}

} // namespace tarv::upload
